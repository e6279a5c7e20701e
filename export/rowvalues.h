// Turning one file record of the server, with its full record and its
// area, into the 24 text values of a `files` row.
#pragma once

#include <cstddef>
#include <string>

#include "wildcat/wcsrv2.h"

// The seven flags of a file record, in the order of their fields
// (wcfield::fileFlag(0) to fileFlag(6)), each named by the column it
// fills. The record's eighth flag, haslongdescription, stands apart from
// them in the record and in the row.
#define FILE_FLAG_COLUMNS(COLUMN) \
  COLUMN(neveroverwrite)          \
  COLUMN(neverdelete)             \
  COLUMN(freefile)                \
  COLUMN(copybeforedownload)      \
  COLUMN(offline)                 \
  COLUMN(failedscan)              \
  COLUMN(freetime)

// The 24 columns that a run writes into a `files` row, each named once
// here: RowValues has a text for each, the insert lists them
// (export/columns.h), and both keep this order, the insert's column list.
// `fileid` and `syncflag` are the table's own and not written.
#define ROW_COLUMNS(COLUMN)  \
  COLUMN(area)               \
  COLUMN(areaname)           \
  COLUMN(filename)           \
  COLUMN(description)        \
  COLUMN(longdescription)    \
  COLUMN(password)           \
  COLUMN(privateid)          \
  COLUMN(size)               \
  COLUMN(filedate)           \
  COLUMN(lastaccesseddate)   \
  COLUMN(filetime)           \
  COLUMN(lastaccessedtime)   \
  COLUMN(uploader)           \
  FILE_FLAG_COLUMNS(COLUMN)  \
  COLUMN(downloads)          \
  COLUMN(cost)               \
  COLUMN(haslongdescription) \
  COLUMN(storedpath)

// The 24 texts of one `files` row, in the column order of the insert.
// Made once per run and reused for every record, so the strings keep
// their capacity and a record costs no allocation.
struct RowValues {
#define ROW_VALUE(column) std::string column;
  ROW_COLUMNS(ROW_VALUE)
#undef ROW_VALUE
};

// Fills all 24 values of `row` from `rec` and `full`, and fetches the area
// record for the area name. Cuts the trailing blanks of the description in
// `rec` itself, the one change it makes to the record. A stamp that does
// not convert gives empty date and time texts; an area that is not found
// gives an empty area name.
// REQUIRES: the server link is up (GetFileArea is called).
void buildRowValues(FileRec& rec, const FullFileRec& full, RowValues& row);

// --- For tests -------------------------------------------------------------
// The steps of buildRowValues, which tests reach with records the server
// could not make.

// Cuts the blanks (0x20 only) at the end of the NUL-terminated text in
// `text`, in place, by overwriting them with NUL bytes. The text ends at
// its NUL or after `room` bytes, whichever is first. Returns its new
// length.
size_t trimTrailingBlanks(char* text, size_t room);

// A time stamp as "%04d-%02d-%02d" and "%02d:%02d:%02d" texts, both empty
// when it does not convert. A year past 9999 keeps all its digits.
void formatFileTime(const unsigned char* stamp, std::string& date,
                    std::string& time);
