// The record to row conversion. Every field is read at its offset and text
// fields never past their room, so a text without its NUL cannot run into
// the next field or off the record. Texts are taken byte for byte.
#include "export/rowvalues.h"

#include <cstring>

#include "platform/platform.h"

using namespace wcfield;

namespace {

void assignField(std::string& value, const unsigned char* record,
                 size_t offset, size_t room) {
  value.assign(reinterpret_cast<const char*>(record + offset),
               fieldLength(record, offset, room));
}

// Writes the decimal digits of `number` so that they end at `end`;
// returns where they start. The same digits as printf's "%u".
char* decimalDigits(uint32_t number, char* end) {
  do {
    *--end = char('0' + number % 10);
    number /= 10;
  } while (number);
  return end;
}

// "%u" and "%d" of a record's number, without printf's format parsing.
void assignUnsigned(std::string& value, uint32_t number) {
  char text[16];
  char* const end = text + sizeof text;
  const char* start = decimalDigits(number, end);
  value.assign(start, size_t(end - start));
}

void assignSigned(std::string& value, int32_t number) {
  char text[16];
  char* const end = text + sizeof text;
  char* start =
      decimalDigits(number < 0 ? 0u - uint32_t(number) : uint32_t(number), end);
  if (number < 0) *--start = '-';
  value.assign(start, size_t(end - start));
}

// Writes `number` with at least `width` digits, zeros in front, as
// "%0<width>d" does for a number that is not negative; returns the end.
char* paddedDigits(char* out, unsigned number, int width) {
  if (width == 2 && number < 100) {  // month, day, hour, minute, second
    *out++ = char('0' + number / 10);
    *out++ = char('0' + number % 10);
    return out;
  }
  char digits[12];
  char* const end = digits + sizeof digits;
  const char* start = decimalDigits(number, end);
  for (int count = int(end - start); count < width; ++count) *out++ = '0';
  while (start < end) *out++ = *start++;
  return out;
}

void assignFlag(std::string& value, const unsigned char* record,
                size_t offset) {
  value.assign(readU32(record, offset) ? "Yes" : "No");
}

// Copies `length` bytes of `lines` to `out`, each NUL as a blank. Eight
// bytes at a time: `nuls` holds 0x80 in exactly the bytes of `word` that
// are NUL (no carry crosses a byte), and 0x80 >> 2 is a blank.
void copyNulAsBlank(const unsigned char* lines, size_t length, char* out) {
  constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, lines + i, 8);
    const uint64_t nuls = ~(((word & low7) + low7) | word | low7);
    word |= nuls >> 2;
    std::memcpy(out + i, &word, 8);
  }
  for (; i < length; ++i) out[i] = lines[i] ? char(lines[i]) : ' ';
}

// The length of the long description joined and cut: up to its last byte
// that is neither NUL nor a blank, since both join as blanks and the cut
// takes them. A word whose bytes are all NUL or blank has no bit but 0x20
// in any byte, nor has the OR of four such words: 32 bytes at a time over
// the empty lines that most records have, then eight.
size_t joinedLengthCut(const unsigned char* lines, size_t length) {
  constexpr uint64_t blanks = 0x2020202020202020ull;
  while (length >= 32) {
    uint64_t words[4];
    std::memcpy(words, lines + length - 32, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & ~blanks) break;
    length -= 32;
  }
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, lines + length - 8, 8);
    if (word & ~blanks) break;
    length -= 8;
  }
  while (length > 0 && (lines[length - 1] | 0x20) == 0x20) --length;
  return length;
}

}  // namespace

size_t trimTrailingBlanks(char* text, size_t room) {
  const void* nul = std::memchr(text, 0, room);
  size_t length = nul ? size_t(static_cast<const char*>(nul) - text) : room;
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  return length;
}

void joinLongDescription(const FullFileRec& full, std::string& text) {
  constexpr size_t length = longDescriptionLines * longDescriptionLineRoom;
  const unsigned char* lines = full.bytes + fullLongDescription;
  text.resize(length);
  copyNulAsBlank(lines, length, &text[0]);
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
  // "%04d-%02d-%02d" and "%02d:%02d:%02d", without printf.
  char text[32];
  char* end = paddedDigits(text, systemTime.wYear, 4);
  *end++ = '-';
  end = paddedDigits(end, systemTime.wMonth, 2);
  *end++ = '-';
  end = paddedDigits(end, systemTime.wDay, 2);
  date.assign(text, size_t(end - text));
  end = paddedDigits(text, systemTime.wHour, 2);
  *end++ = ':';
  end = paddedDigits(end, systemTime.wMinute, 2);
  *end++ = ':';
  end = paddedDigits(end, systemTime.wSecond, 2);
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
  assignSigned(row.area, areaNumber);
  assignSigned(row.downloads, readI32(file, fileDownloads));
  assignSigned(row.cost, readI32(file, fileCost));
  assignSigned(row.privateid, readI32(full.bytes, fullPrivateId));
  assignUnsigned(row.size, readU32(file, fileSize));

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

  // Joined and cut in one pass: only the bytes that stay are copied.
  const unsigned char* lines = full.bytes + fullLongDescription;
  const size_t length =
      joinedLengthCut(lines, longDescriptionLines * longDescriptionLineRoom);
  row.longdescription.resize(length);
  copyNulAsBlank(lines, length, &row.longdescription[0]);
}
