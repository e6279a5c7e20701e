// Turning one file record of the server, with its full record and its
// area, into the 24 text values of a `files` row.
#pragma once

#include <cstddef>
#include <string>

#include "wildcat/wcsrv2.h"

// The 24 texts of one `files` row, in the column order of the insert
// (rowColumns in export/columns.h names the column of each).
// Made once per run and reused for every record, so the strings keep
// their capacity and a record costs no allocation.
struct RowValues {
  std::string area;
  std::string areaname;
  std::string filename;
  std::string description;
  std::string longdescription;
  std::string password;
  std::string privateid;
  std::string size;
  std::string filedate;
  std::string lastaccesseddate;
  std::string filetime;
  std::string lastaccessedtime;
  std::string uploader;
  std::string neveroverwrite;
  std::string neverdelete;
  std::string freefile;
  std::string copybeforedownload;
  std::string offline;
  std::string failedscan;
  std::string freetime;
  std::string downloads;
  std::string cost;
  std::string haslongdescription;
  std::string storedpath;
};

// Fills all 24 values of `row` from `rec` and `full`, and fetches the area
// record for the area name. Cuts the trailing blanks of the description in
// `rec` itself, the one change it makes to the record. A stamp that does
// not convert gives empty date and time texts; an area that is not found
// gives an empty area name.
// REQUIRES: the server link is up (GetFileArea is called).
void buildRowValues(FileRec& rec, const FullFileRec& full, RowValues& row);

// The steps of buildRowValues, for tests (they reach records the server
// could not make).

// Cuts the blanks (0x20 only) at the end of the NUL-terminated text in
// `text`, in place, by overwriting them with NUL bytes. The text ends at
// its NUL or after `room` bytes, whichever is first. Returns its new
// length.
size_t trimTrailingBlanks(char* text, size_t room);

// A time stamp as "%04d-%02d-%02d" and "%02d:%02d:%02d" texts, both empty
// when it does not convert. A year past 9999 keeps all its digits.
void formatFileTime(const unsigned char* stamp, std::string& date,
                    std::string& time);
