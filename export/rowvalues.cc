// The record to row conversion. Every field is read at its offset and text
// fields never past their room, so a text without its NUL cannot run into
// the next field or off the record. Texts are taken byte for byte.
#include "export/rowvalues.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "export/filetime.h"

using namespace wcfield;

namespace {

void assignField(std::string& value, const unsigned char* record,
                 size_t offset, size_t room) {
  value.assign(reinterpret_cast<const char*>(record + offset),
               fieldLength(record, offset, room));
}

// "%d" and "%u" of a record's number.
template <typename Number>
void assignNumber(std::string& value, Number number) {
  char text[16];
  value.assign(text, std::to_chars(text, text + sizeof text, number).ptr);
}

// Writes `number` with at least `width` digits, zeros in front, as
// "%0<width>d" does for a number that is not negative; returns the end.
char* writePadded(char* out, unsigned number, int width) {
  char digits[12];
  char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  for (int count = int(end - digits); count < width; ++count) *out++ = '0';
  return std::copy(digits, end, out);
}

void assignFlag(std::string& value, const unsigned char* record,
                size_t offset) {
  value.assign(readU32(record, offset) ? "Yes" : "No");
}

}  // namespace

size_t trimTrailingBlanks(char* text, size_t room) {
  const void* nul = std::memchr(text, 0, room);
  size_t length = nul ? size_t(static_cast<const char*>(nul) - text) : room;
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  return length;
}

void formatFileTime(const unsigned char* stamp, std::string& date,
                    std::string& time) {
  CalendarTime calendar;
  if (!fileTimeToCalendar(
          uint64_t(readU32(stamp, 4)) << 32 | readU32(stamp, 0), calendar)) {
    date.clear();
    time.clear();
    return;
  }
  char text[32];  // "%04d-%02d-%02d" and "%02d:%02d:%02d"
  char* end = writePadded(text, calendar.year, 4);
  *end++ = '-';
  end = writePadded(end, calendar.month, 2);
  *end++ = '-';
  end = writePadded(end, calendar.day, 2);
  date.assign(text, size_t(end - text));
  end = writePadded(text, calendar.hour, 2);
  *end++ = ':';
  end = writePadded(end, calendar.minute, 2);
  *end++ = ':';
  end = writePadded(end, calendar.second, 2);
  time.assign(text, size_t(end - text));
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
  assignNumber(row.area, areaNumber);
  assignNumber(row.downloads, readI32(file, fileDownloads));
  assignNumber(row.cost, readI32(file, fileCost));
  assignNumber(row.privateid, readI32(full.bytes, fullPrivateId));
  assignNumber(row.size, readU32(file, fileSize));

  formatFileTime(file + fileDateTime, row.filedate, row.filetime);
  formatFileTime(file + fileLastAccessedDateTime, row.lastaccesseddate,
                 row.lastaccessedtime);

  FileAreaRec area;
  if (GetFileArea(areaNumber, &area))
    assignField(row.areaname, area.bytes, areaName, areaNameRoom);
  else
    row.areaname.clear();

  std::string* const flags[fileFlagCount] = {
      &row.neveroverwrite, &row.neverdelete, &row.freefile,
      &row.copybeforedownload, &row.offline, &row.failedscan, &row.freetime};
  for (size_t i = 0; i < fileFlagCount; ++i)
    assignFlag(*flags[i], file, fileFlag(i));
  assignFlag(row.haslongdescription, file, fileHasLongDescription);

  // The 15 lines joined with no separator, each NUL as a blank, and the
  // blanks at the end cut: the blank lines at the end a line at a time
  // (most records have few lines or none), then the blanks at the end of
  // the last line that is left.
  constexpr size_t length = longDescriptionLines * longDescriptionLineRoom;
  const unsigned char* lines = full.bytes + fullLongDescription;
  char joined[length];
  for (size_t i = 0; i < length; ++i)
    joined[i] = lines[i] ? char(lines[i]) : ' ';
  static const std::string blankLine(longDescriptionLineRoom, ' ');
  size_t kept = length;
  while (kept > 0 &&
         std::memcmp(joined + kept - longDescriptionLineRoom, blankLine.data(),
                     longDescriptionLineRoom) == 0)
    kept -= longDescriptionLineRoom;
  while (kept > 0 && joined[kept - 1] == ' ') --kept;
  row.longdescription.assign(joined, kept);
}
