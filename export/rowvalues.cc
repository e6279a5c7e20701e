// The record to row conversion. Every field is read at its offset and text
// fields never past their room, so a text without its NUL cannot run into
// the next field or off the record. Texts are taken byte for byte.
#include "export/rowvalues.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

using namespace wcfield;

namespace {

void assignField(std::string& value, const unsigned char* record,
                 size_t offset, size_t room) {
  value.assign(reinterpret_cast<const char*>(record + offset),
               fieldLength(record, offset, room));
}

void assignSigned(std::string& value, int32_t number) {
  char text[16];
  value.assign(text, size_t(snprintf(text, sizeof text, "%d", number)));
}

void assignFlag(std::string& value, const unsigned char* record,
                size_t offset) {
  value.assign(readU32(record, offset) ? "Yes" : "No");
}

}  // namespace

size_t trimTrailingBlanks(char* text, size_t room) {
  size_t length = 0;
  while (length < room && text[length] != '\0') ++length;
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  return length;
}

void joinLongDescription(const FullFileRec& full, std::string& text) {
  constexpr size_t length = longDescriptionLines * longDescriptionLineRoom;
  const unsigned char* lines = full.bytes + fullLongDescription;
  text.resize(length);
  for (size_t i = 0; i < length; ++i)
    text[i] = lines[i] ? char(lines[i]) : ' ';
}

void formatFileTime(const unsigned char* stamp, std::string& date,
                    std::string& time) {
  FILETIME fileTime;
  fileTime.dwLowDateTime = readU32(stamp, 0);
  fileTime.dwHighDateTime = readU32(stamp, 4);
  SYSTEMTIME systemTime;
  if (!FileTimeToSystemTime(&fileTime, &systemTime)) {
    date.clear();
    time.clear();
    return;
  }
  char text[32];
  date.assign(text, size_t(snprintf(text, sizeof text, "%04d-%02d-%02d",
                                    systemTime.wYear, systemTime.wMonth,
                                    systemTime.wDay)));
  time.assign(text, size_t(snprintf(text, sizeof text, "%02d:%02d:%02d",
                                    systemTime.wHour, systemTime.wMinute,
                                    systemTime.wSecond)));
}

void buildRowValues(FileRec& rec, const FullFileRec& full, RowValues& row) {
  const unsigned char* file = rec.bytes;
  assignField(row.filename, file, fileName, fileNameRoom);
  assignField(row.storedpath, full.bytes, fullStoredPath, fullStoredPathRoom);
  assignField(row.uploader, file, fileUploader, fileUploaderRoom);
  assignField(row.password, file, filePassword, filePasswordRoom);

  char* description = reinterpret_cast<char*>(rec.bytes + fileDescription);
  row.description.assign(description,
                         trimTrailingBlanks(description, fileDescriptionRoom));

  const int32_t areaNumber = readI32(file, fileArea);
  assignSigned(row.area, areaNumber);
  assignSigned(row.downloads, readI32(file, fileDownloads));
  assignSigned(row.cost, readI32(file, fileCost));
  assignSigned(row.privateid, readI32(full.bytes, fullPrivateId));
  char text[16];
  row.size.assign(text, size_t(snprintf(text, sizeof text, "%u",
                                        readU32(file, fileSize))));

  formatFileTime(file + fileDateTime, row.filedate, row.filetime);
  formatFileTime(file + fileLastAccessedDateTime, row.lastaccesseddate,
                 row.lastaccessedtime);

  FileAreaRec area;
  if (GetFileArea(areaNumber, &area))
    assignField(row.areaname, area.bytes, areaName, areaNameRoom);
  else
    row.areaname.clear();

  std::string* const flags[7] = {
      &row.neveroverwrite, &row.neverdelete, &row.freefile,
      &row.copybeforedownload, &row.offline, &row.failedscan, &row.freetime};
  for (size_t i = 0; i < 7; ++i)
    assignFlag(*flags[i], file, fileNeverOverwrite + 4 * i);
  assignFlag(row.haslongdescription, file, fileHasLongDescription);

  joinLongDescription(full, row.longdescription);
  row.longdescription.resize(trimTrailingBlanks(&row.longdescription[0],
                                                row.longdescription.size()));
}
