// The record to row conversion. Every field is read at its offset and text
// fields never past their room, so a text without its NUL cannot run into
// the next field or off the record. Texts are taken byte for byte.
#include "export/rowvalues.h"

#include <charconv>
#include <cstring>

#include "export/filetime.h"

using namespace wcfield;

namespace {

// Makes `value` `length` bytes long for the caller to write, and returns
// its bytes. The row's strings are reused from record to record and most
// values are no longer than the last record's: those are cut in place with
// erase, which is inline, where assign would call into the library. A
// longer one is grown with blanks, which the caller writes over. (Kept: it
// saves 2.4 % of an export's instructions, bench/README.md.)
char* textOfLength(std::string& value, size_t length) {
  if (length > value.size())
    value.append(length - value.size(), ' ');
  else
    value.erase(length);
  return &value[0];
}

// Sets `value` to the `length` bytes at `text`.
void setText(std::string& value, const char* text, size_t length) {
  std::memcpy(textOfLength(value, length), text, length);
}

void assignField(std::string& value, const unsigned char* record, size_t offset,
                 size_t room) {
  setText(value, reinterpret_cast<const char*>(record + offset),
          fieldLength(record, offset, room));
}

// "%d" and "%u" of a record's number.
template <typename Number>
void assignNumber(std::string& value, Number number) {
  char text[16];
  const char* const end = std::to_chars(text, text + sizeof text, number).ptr;
  setText(value, text, size_t(end - text));
}

// Writes `number`, which is below 100, as two digits; returns the end.
char* writeTwoDigits(char* out, unsigned number) {
  *out++ = char('0' + number / 10);
  *out++ = char('0' + number % 10);
  return out;
}

void assignFlag(std::string& value, const unsigned char* record,
                size_t offset) {
  if (readU32(record, offset))
    setText(value, "Yes", 3);
  else
    setText(value, "No", 2);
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
  if (!fileTimeToCalendar(uint64_t(readU32(stamp, 4)) << 32 | readU32(stamp, 0),
                          calendar)) {
    date.clear();
    time.clear();
    return;
  }
  // "%04d-%02d-%02d" and "%02d:%02d:%02d"; a year past 9999 keeps its
  // fifth digit, as "%04d" does. (Kept: written digit by digit, which
  // saves 7.3 % of an export's instructions against snprintf.)
  char text[16];
  char* out = text;
  if (calendar.year > 9999) *out++ = char('0' + calendar.year / 10000);
  out = writeTwoDigits(out, calendar.year / 100 % 100);
  out = writeTwoDigits(out, calendar.year % 100);
  *out++ = '-';
  out = writeTwoDigits(out, calendar.month);
  *out++ = '-';
  out = writeTwoDigits(out, calendar.day);
  setText(date, text, size_t(out - text));
  out = writeTwoDigits(text, calendar.hour);
  *out++ = ':';
  out = writeTwoDigits(out, calendar.minute);
  *out++ = ':';
  out = writeTwoDigits(out, calendar.second);
  setText(time, text, size_t(out - text));
}

void buildRowValues(FileRec& rec, const FullFileRec& full, RowValues& row) {
  const unsigned char* file = rec.bytes;
  assignField(row.filename, file, fileName, fileNameRoom);
  assignField(row.storedpath, full.bytes, fullStoredPath, fullStoredPathRoom);
  assignField(row.uploader, file, fileUploader, fileUploaderRoom);
  assignField(row.password, file, filePassword, filePasswordRoom);

  char* description = reinterpret_cast<char*>(rec.bytes + fileDescription);
  setText(row.description, description,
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

  std::string* const flags[] = {
#define FLAG_VALUE(column) &row.column,
      FILE_FLAG_COLUMNS(FLAG_VALUE)
#undef FLAG_VALUE
  };
  static_assert(sizeof flags / sizeof *flags == fileFlagCount,
                "a file record has seven flags");
  for (size_t i = 0; i < fileFlagCount; ++i)
    assignFlag(*flags[i], file, fileFlag(i));
  assignFlag(row.haslongdescription, file, fileHasLongDescription);

  // The 15 lines joined with no separator, each NUL as a blank, and the
  // blanks at the end cut: so the value ends at the last byte that is
  // neither a NUL nor a blank, and only the bytes before it are joined.
  // That end is found on the record's bytes. Most records have no long
  // description, all NULs, which one comparison of the whole block finds;
  // in the others the lines of NULs at the end are passed over a line at a
  // time. (Kept: they save 5.4 % and 1.25 % of an export's instructions
  // against a walk of every byte, bench/README.md.)
  constexpr size_t length = longDescriptionLines * longDescriptionLineRoom;
  const unsigned char* lines = full.bytes + fullLongDescription;
  static const unsigned char noLines[length] = {};
  size_t kept = std::memcmp(lines, noLines, length) == 0 ? 0 : length;
  while (kept > 0 && std::memcmp(lines + kept - longDescriptionLineRoom,
                                 noLines, longDescriptionLineRoom) == 0)
    kept -= longDescriptionLineRoom;
  while (kept > 0 && (lines[kept - 1] == '\0' || lines[kept - 1] == ' '))
    --kept;
  char* const joined = textOfLength(row.longdescription, kept);
  for (size_t i = 0; i < kept; ++i) joined[i] = lines[i] ? char(lines[i]) : ' ';
}
