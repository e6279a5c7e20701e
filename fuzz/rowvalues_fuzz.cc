// Fuzz target for the record to row conversion: arbitrary bytes as the
// file record, the full file record and the area record go through
// buildRowValues, and every value that comes out is held against a model
// of what it must be.
//
// Input: 696 bytes of FileRec, 2,152 of FullFileRec, 88 of FileAreaRec and
// one byte whose low bit says whether the area is found; a shorter input is
// filled out with zero bytes. The records live in heap blocks of exactly
// their own size, so AddressSanitizer stops any read past a record's end,
// and the area record is the conversion's own stack buffer, filled here by
// this binary's GetFileArea.
//
// The RowValues object is reused from one input to the next, as the export
// run reuses it from record to record, so a value left over from an
// earlier record shows as a mismatch.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "export/rowvalues.h"
#include "wildcat/wcsrv2.h"

using namespace wcfield;

namespace {

// What the fuzzer chose for the area lookup of the current input.
struct AreaPlay {
  bool found = false;
  unsigned char bytes[sizeof(FileAreaRec)] = {};
  int calls = 0;
  int32_t asked = 0;
} areaPlay;

[[noreturn]] void fail(const char* what, const std::string& got,
                       const std::string& want) {
  std::fprintf(stderr,
               "rowvalues_fuzz: %s\n  got:  \"%s\" (%zu bytes)\n"
               "  want: \"%s\" (%zu bytes)\n",
               what, got.c_str(), got.size(), want.c_str(), want.size());
  std::abort();
}

void expectEqual(const char* what, const std::string& got,
                 const std::string& want) {
  if (got != want) fail(what, got, want);
}

void expect(bool ok, const char* what, const std::string& got) {
  if (!ok) fail(what, got, "(a value with this property)");
}

// A text field as the record holds it: up to its NUL, never past its room.
std::string textAt(const unsigned char* record, size_t offset, size_t room) {
  size_t length = 0;
  while (length < room && record[offset + length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(record + offset), length);
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint32_t u32At(const unsigned char* record, size_t offset) {
  const unsigned char* p = record + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

// A decimal text as the conversion must write it: an optional minus sign,
// then digits with no leading zero (except "0" itself), nothing else.
bool isDecimal(const std::string& text, bool mayBeNegative) {
  size_t at = 0;
  if (mayBeNegative && !text.empty() && text[0] == '-') at = 1;
  if (at == text.size()) return false;
  if (text[at] == '0' && text.size() > at + 1) return false;
  if (at == 1 && text == "-0") return false;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void expectSigned(const char* what, const std::string& got, int32_t number) {
  expect(isDecimal(got, true), what, got);
  expectEqual(what, got, std::to_string(number));
}

// "yyyy-mm-dd" with at least four year digits, or empty.
bool isDateShape(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() < 10) return false;
  const size_t yearDigits = text.size() - 6;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == yearDigits || i == yearDigits + 3;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// "hh:mm:ss", or empty.
bool isTimeShape(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    const bool colon = i == 2 || i == 5;
    if (colon ? text[i] != ':' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The calendar of a FILETIME by another road than the program's: the C
// library's gmtime_r on the seconds since 1970. A stamp with its top bit
// set does not convert.
void expectStamp(const char* whatDate, const char* whatTime,
                 const unsigned char* record, size_t offset,
                 const std::string& date, const std::string& time) {
  expect(isDateShape(date), whatDate, date);
  expect(isTimeShape(time), whatTime, time);
  const uint64_t ticks =
      uint64_t(u32At(record, offset + 4)) << 32 | u32At(record, offset);
  if (ticks >> 63) {
    expectEqual(whatDate, date, "");
    expectEqual(whatTime, time, "");
    return;
  }
  const int64_t unixSeconds = int64_t(ticks / 10000000) - 11644473600LL;
  const time_t seconds = time_t(unixSeconds);
  struct tm fields;
  if (!gmtime_r(&seconds, &fields)) std::abort();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday);
  expectEqual(whatDate, date, text);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  expectEqual(whatTime, time, text);
}

void expectFlag(const char* what, const std::string& got,
                const unsigned char* record, size_t offset) {
  expect(got == "Yes" || got == "No", what, got);
  expectEqual(what, got, u32At(record, offset) ? "Yes" : "No");
}

void expectText(const char* what, const std::string& got,
                const unsigned char* record, size_t offset, size_t room) {
  expect(got.size() <= room, what, got);
  expect(got.find('\0') == std::string::npos, what, got);
  expectEqual(what, got, textAt(record, offset, room));
}

}  // namespace

// This binary's client library: only the area lookup is called by the
// conversion. A found area fills the whole record, as the library does; a
// missing one leaves the caller's buffer untouched and gives zero.
extern "C" WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec) {
  ++areaPlay.calls;
  areaPlay.asked = area;
  if (!areaPlay.found) return 0;
  std::memcpy(rec->bytes, areaPlay.bytes, sizeof rec->bytes);
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t fileSizeBytes = sizeof(FileRec);
  constexpr size_t fullSizeBytes = sizeof(FullFileRec);
  constexpr size_t areaSizeBytes = sizeof(FileAreaRec);
  constexpr size_t inputSize =
      fileSizeBytes + fullSizeBytes + areaSizeBytes + 1;
  unsigned char input[inputSize] = {};
  std::memcpy(input, data, size < inputSize ? size : inputSize);

  std::unique_ptr<FileRec> file(new FileRec);
  std::unique_ptr<FullFileRec> full(new FullFileRec);
  std::memcpy(file->bytes, input, fileSizeBytes);
  std::memcpy(full->bytes, input + fileSizeBytes, fullSizeBytes);
  std::memcpy(areaPlay.bytes, input + fileSizeBytes + fullSizeBytes,
              areaSizeBytes);
  areaPlay.found = input[inputSize - 1] & 1;
  areaPlay.calls = 0;

  const FileRec fileBefore = *file;
  const FullFileRec fullBefore = *full;
  const unsigned char* rec = fileBefore.bytes;
  const unsigned char* fullRec = fullBefore.bytes;

  static RowValues row;
  buildRowValues(*file, *full, row);

  // One area lookup, for the record's own area number.
  if (areaPlay.calls != 1 || areaPlay.asked != int32_t(u32At(rec, fileArea)))
    fail("GetFileArea calls", std::to_string(areaPlay.calls),
         "1 for area " + std::to_string(int32_t(u32At(rec, fileArea))));

  // The full record is not touched; the file record only where trailing
  // blanks of the description become NUL bytes.
  if (std::memcmp(full->bytes, fullBefore.bytes, fullSizeBytes) != 0)
    fail("FullFileRec changed", "", "");
  const std::string description =
      textAt(rec, fileDescription, fileDescriptionRoom);
  const std::string trimmed = withoutTrailingBlanks(description);
  for (size_t i = 0; i < fileSizeBytes; ++i) {
    const bool cut = i >= fileDescription + trimmed.size() &&
                     i < fileDescription + description.size();
    const unsigned char want = cut ? 0 : rec[i];
    if (file->bytes[i] != want)
      fail("FileRec byte changed", std::to_string(i), "");
  }

  expectText("filename", row.filename, rec, fileName, fileNameRoom);
  expectText("storedpath", row.storedpath, fullRec, fullStoredPath,
             fullStoredPathRoom);
  expectText("uploader", row.uploader, rec, fileUploader, fileUploaderRoom);
  expectText("password", row.password, rec, filePassword, filePasswordRoom);
  expect(row.description.empty() || row.description.back() != ' ',
         "description ends in a blank", row.description);
  expect(row.description.size() <= fileDescriptionRoom, "description room",
         row.description);
  expectEqual("description", row.description, trimmed);

  expectSigned("area", row.area, int32_t(u32At(rec, fileArea)));
  expectSigned("downloads", row.downloads, int32_t(u32At(rec, fileDownloads)));
  expectSigned("cost", row.cost, int32_t(u32At(rec, fileCost)));
  expectSigned("privateid", row.privateid,
               int32_t(u32At(fullRec, fullPrivateId)));
  expect(isDecimal(row.size, false), "size", row.size);
  expectEqual("size", row.size, std::to_string(u32At(rec, fileSize)));

  expectStamp("filedate", "filetime", rec, fileDateTime, row.filedate,
              row.filetime);
  expectStamp("lastaccesseddate", "lastaccessedtime", rec,
              fileLastAccessedDateTime, row.lastaccesseddate,
              row.lastaccessedtime);

  if (areaPlay.found)
    expectText("areaname", row.areaname, areaPlay.bytes, areaName,
               areaNameRoom);
  else
    expectEqual("areaname of a missing area", row.areaname, "");

  const std::string* const flags[7] = {
      &row.neveroverwrite, &row.neverdelete,
      &row.freefile,       &row.copybeforedownload,
      &row.offline,        &row.failedscan,
      &row.freetime};
  for (size_t i = 0; i < fileFlagCount; ++i)
    expectFlag("flag", *flags[i], rec, fileFlag(i));
  expectFlag("haslongdescription", row.haslongdescription, rec,
             fileHasLongDescription);

  std::string lines(
      reinterpret_cast<const char*>(fullRec + fullLongDescription),
      longDescriptionLines * longDescriptionLineRoom);
  for (char& c : lines)
    if (c == '\0') c = ' ';
  expect(row.longdescription.size() <= 1200, "longdescription room",
         row.longdescription);
  expect(row.longdescription.find('\0') == std::string::npos,
         "longdescription holds a NUL", row.longdescription);
  expect(row.longdescription.empty() || row.longdescription.back() != ' ',
         "longdescription ends in a blank", row.longdescription);
  expectEqual("longdescription", row.longdescription,
              withoutTrailingBlanks(lines));
  return 0;
}
