// Reading the catalogue file: JSON in, finished record bytes out. Every
// check that can fail is made here, so that the calls of the walk never
// meet a bad value.

#include "catalogue_file.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "standin/records.h"

namespace standin {
namespace {

using nlohmann::json;

// The keys of the seven flags, in their order in the record.
const char* const fileRecFlagNames[] = {
    "neveroverwrite", "neverdelete", "freefile", "copybeforedownload",
    "offline",        "failedscan",  "freetime"};
// The flag loop in readFile takes name k and record position fileFlag(k) by the same index, so a
// missing name would be read past the end of the table and a surplus one would be accepted as a
// key yet never stored.
static_assert(sizeof(fileRecFlagNames) / sizeof(fileRecFlagNames[0]) ==
                  wcfield::fileFlagCount,
              "one name per flag");

// A check failed; `what` is the whole message after the file name.
struct Invalid {
  std::string what;
};

// Leaves by throwing, so callers need no return after it, and a value that follows a failed check
// is never used. With "files[2].size" as the place, the message becomes "files[2].size: must be
// ..."; an empty place, meaning the top level, adds no prefix.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw Invalid{where.empty() ? what : where + ": " + what};
}

// Builds the place shown in messages: "files[2]" and "size" give "files[2].size", while a key of
// the top level stands alone.
std::string member(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// The index counts from 0, as in the JSON array, so the third file is "files[2]".
std::string element(const std::string& where, size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

const char* typeName(const json& value) { return value.type_name(); }

// Refuses a misspelled key instead of silently ignoring it. The value must already be known to be
// an object, since the iterator has a key only then; callers check that first. A new key has to be
// added to the caller's list as well as to the code that reads it.
void requireKeys(const json& object, const std::string& where,
                 std::initializer_list<const char*> allowed) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// Hands back the same reference so that a check and a binding fit in one expression. The result
// points into the parsed document and lives no longer than it does.
const json& requireObject(const json& value, const std::string& where) {
  if (!value.is_object())
    fail(where, std::string("must be an object, not ") + typeName(value));
  return value;
}

bool readBool(const json& value, const std::string& where) {
  if (!value.is_boolean())
    fail(where, std::string("must be true or false, not ") + typeName(value));
  return value.get<bool>();
}

// An integer within [low, high]; JSON fractions and texts are refused.
int64_t readIntegerIn(const json& value, const std::string& where, int64_t low,
                      int64_t high) {
  // The parser keeps 3.0 as a floating-point number, and likewise an integer too large for 64
  // bits, so both are refused here and never rounded.
  if (!value.is_number_integer())
    fail(where, std::string("must be an integer, not ") + typeName(value));
  bool inRange;
  int64_t result = 0;
  // The parser stores a number without a minus sign as unsigned. It is compared before it is
  // narrowed, because a value above the int64_t maximum would turn negative and could pass. `low`
  // is not looked at on this path, which holds only while callers pass a `low` of 0 or less and a
  // `high` that is not negative.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    inRange = u <= uint64_t(high);
    result = int64_t(u);
  } else {
    result = value.get<int64_t>();
    inRange = result >= low && result <= high;
  }
  if (!inRange)
    fail(where, value.dump() + " is outside " + std::to_string(low) + " to " +
                    std::to_string(high));
  return result;
}

// Separate from readIntegerIn because its bounds are int64_t and cannot express the upper half of
// this range. A negative integer is shown by its value in the message, since its type name would
// only say "number".
uint64_t readUnsigned64(const json& value, const std::string& where) {
  if (!value.is_number_unsigned())
    fail(where,
         std::string("must be an unsigned 64-bit integer, not ") +
             (value.is_number_integer() ? value.dump() : typeName(value)));
  return value.get<uint64_t>();
}

int32_t readSigned32(const json& value, const std::string& where) {
  return int32_t(readIntegerIn(value, where,
                               std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()));
}

uint32_t readUnsigned32(const json& value, const std::string& where) {
  return uint32_t(
      readIntegerIn(value, where, 0, std::numeric_limits<uint32_t>::max()));
}

// A flag may be any 32-bit pattern, written signed or unsigned, or a JSON
// boolean for 1 and 0.
uint32_t readFlag(const json& value, const std::string& where) {
  if (value.is_boolean()) return value.get<bool>() ? 1u : 0u;
  // The range joins both ways of writing 32 bits: -1 and 4294967295 both end as the pattern
  // 0xFFFFFFFF, because the conversion to uint32_t wraps.
  return uint32_t(readIntegerIn(value, where,
                                std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<uint32_t>::max()));
}

// A JSON text as record bytes: each code point U+0000 to U+00FF is one
// byte. The parser has already checked that the UTF-8 is well formed.
std::string readBytes(const json& value, const std::string& where) {
  if (!value.is_string())
    fail(where, std::string("must be a string, not ") + typeName(value));
  const std::string& utf8 = value.get_ref<const std::string&>();
  std::string bytes;
  // A code point takes at least one byte of UTF-8, so the result is never longer than the source.
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = (unsigned char)utf8[i];
    uint32_t cp;
    size_t extra;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      // The lead byte gives the top bits and each following byte adds six. For U+00E9 the source
      // is C3 A9: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9, one record byte.
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      fail(where, "is not well-formed UTF-8");
    }
    for (size_t k = 1; k <= extra; ++k) {
      // The length is tested first, so a sequence cut off at the end of the text is refused before
      // anything past it is read.
      if (i + k >= utf8.size() || (((unsigned char)utf8[i + k]) & 0xC0) != 0x80)
        fail(where, "is not well-formed UTF-8");
      cp = cp << 6 | (((unsigned char)utf8[i + k]) & 0x3F);
    }
    // U+00FF is the last code point that fits; the euro sign, U+20AC, is refused rather than cut
    // down to 0xAC.
    if (cp > 0xFF) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", (unsigned)cp);
      fail(where, std::string("holds code point ") + hex +
                      ", above U+00FF: each character must be one byte");
    }
    bytes.push_back(char(cp));
    i += extra + 1;
  }
  return bytes;
}

// A text into its room: the bytes, then NULs to the end of the room. A
// text may fill the room with no NUL; a longer one is refused.
void writeText(unsigned char* record, size_t offset, size_t room,
               const json& value, const std::string& where) {
  // The room is measured against the converted bytes, not the UTF-8: a letter such as U+00E9 takes
  // two bytes in the JSON and one in the record. The length is checked before the record is
  // touched, and clearing the room removes what verbatim hex may have left behind a shorter text.
  std::string bytes = readBytes(value, where);
  if (bytes.size() > room)
    fail(where, "text of " + std::to_string(bytes.size()) +
                    " bytes does not fit its room of " + std::to_string(room));
  std::memset(record + offset, 0, room);
  std::memcpy(record + offset, bytes.data(), bytes.size());
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Record bytes given as hex, two digits a byte; blanks and line breaks
// between the digits are allowed for readability.
void readHex(const json& value, const std::string& where, unsigned char* out,
             size_t size) {
  if (!value.is_string())
    fail(where, std::string("must be a hex string, not ") + typeName(value));
  const std::string& text = value.get_ref<const std::string&>();
  size_t count = 0;
  // -1 means that no first digit is waiting. Blanks leave this state alone, so "0 A" is the single
  // byte 0x0A just as "0A" is.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int digit = hexDigit(c);
    if (digit < 0)
      fail(where, std::string("holds a non-hex character '") + c + "'");
    if (high < 0) {
      high = digit;
      continue;
    }
    // Bytes beyond the record are counted but not stored, so the buffer is never overrun and the
    // message below can still give the full count.
    if (count < size) out[count] = (unsigned char)(high << 4 | digit);
    ++count;
    high = -1;
  }
  // A leftover digit is reported before the byte count is compared: "0A1" fails as odd, whatever
  // the size of the record.
  if (high >= 0) fail(where, "has an odd number of hex digits");
  if (count != size)
    fail(where, "holds " + std::to_string(count) + " bytes, the record has " +
                    std::to_string(size));
}

// Fills one file's two record images. No key is required: an empty object gives records of all
// zero bytes. Keys up to "cost" go to `rec`, those from "privateid" on to `full`, and each
// overwrites only its own field.
void readFile(const json& entry, const std::string& where, ListedFile& file) {
  requireObject(entry, where);
  requireKeys(entry, where,
              {"area",
               "filename",
               "description",
               "password",
               "size",
               "filedatetime",
               "lastaccesseddatetime",
               "neveroverwrite",
               "neverdelete",
               "freefile",
               "copybeforedownload",
               "offline",
               "failedscan",
               "freetime",
               "haslongdescription",
               "downloads",
               "cost",
               "uploader",
               "privateid",
               "storedpath",
               "longdescription",
               "fullRecord",
               "fileRec",
               "fullFileRec"});
  // Clearing by memset needs ListedFile to stay a plain struct; a member with a constructor, such
  // as std::string, would be corrupted by it. Fields that no key sets stay zero, except hasFull,
  // which is true unless "fullRecord" says otherwise.
  std::memset(&file, 0, sizeof file);
  file.hasFull = true;
  unsigned char* rec = file.rec.bytes;
  unsigned char* full = file.full.bytes;

  // Verbatim bytes first; keys given beside them are written over them.
  if (entry.contains("fileRec"))
    readHex(entry["fileRec"], member(where, "fileRec"), rec, sizeof file.rec);
  if (entry.contains("fullFileRec"))
    readHex(entry["fullFileRec"], member(where, "fullFileRec"), full,
            sizeof file.full);
  // Only the mark is stored here: the full record's bytes are still read and checked when this is
  // false.
  if (entry.contains("fullRecord"))
    file.hasFull = readBool(entry["fullRecord"], member(where, "fullRecord"));

  auto has = [&](const char* key) { return entry.contains(key); };
  // The entry is const, so looking up a missing key inserts nothing and is undefined; call this
  // only after `has` for the same key.
  auto at = [&](const char* key) -> const json& { return entry[key]; };
  auto in = [&](const char* key) { return member(where, key); };

  // A negative number is kept as its 32-bit two's complement pattern: -1 is written as 0xFFFFFFFF.
  if (has("area"))
    writeU32(rec, wcfield::fileArea,
             uint32_t(readSigned32(at("area"), in("area"))));
  if (has("filename"))
    writeText(rec, wcfield::fileName, wcfield::fileNameRoom, at("filename"),
              in("filename"));
  if (has("description"))
    writeText(rec, wcfield::fileDescription, wcfield::fileDescriptionRoom,
              at("description"), in("description"));
  if (has("password"))
    writeText(rec, wcfield::filePassword, wcfield::filePasswordRoom,
              at("password"), in("password"));
  if (has("uploader"))
    writeText(rec, wcfield::fileUploader, wcfield::fileUploaderRoom,
              at("uploader"), in("uploader"));
  if (has("size"))
    writeU32(rec, wcfield::fileSize, readUnsigned32(at("size"), in("size")));
  if (has("filedatetime"))
    writeU64(rec, wcfield::fileDateTime,
             readUnsigned64(at("filedatetime"), in("filedatetime")));
  if (has("lastaccesseddatetime"))
    writeU64(
        rec, wcfield::fileLastAccessedDateTime,
        readUnsigned64(at("lastaccesseddatetime"), in("lastaccesseddatetime")));
  // A flag that is not given keeps the bits that "fileRec" gave it, or zero.
  for (size_t k = 0; k < wcfield::fileFlagCount; ++k) {
    const char* key = fileRecFlagNames[k];
    if (has(key))
      writeU32(rec, wcfield::fileFlag(k), readFlag(at(key), in(key)));
  }
  // Independent of "longdescription": neither key sets or checks the other, so a catalogue can
  // make them disagree.
  if (has("haslongdescription"))
    writeU32(rec, wcfield::fileHasLongDescription,
             readFlag(at("haslongdescription"), in("haslongdescription")));
  if (has("downloads"))
    writeU32(rec, wcfield::fileDownloads,
             uint32_t(readSigned32(at("downloads"), in("downloads"))));
  if (has("cost"))
    writeU32(rec, wcfield::fileCost,
             uint32_t(readSigned32(at("cost"), in("cost"))));

  if (has("privateid"))
    writeU32(full, wcfield::fullPrivateId,
             uint32_t(readSigned32(at("privateid"), in("privateid"))));
  if (has("storedpath"))
    writeText(full, wcfield::fullStoredPath, wcfield::fullStoredPathRoom,
              at("storedpath"), in("storedpath"));
  if (has("longdescription")) {
    const json& lines = at("longdescription");
    std::string linesWhere = in("longdescription");
    if (!lines.is_array())
      fail(linesWhere,
           std::string("must be an array of strings, not ") + typeName(lines));
    // This limit keeps the writes below inside the block, because each line's offset is computed
    // from its index alone.
    if (lines.size() > wcfield::longDescriptionLines)
      fail(linesWhere,
           "has " + std::to_string(lines.size()) + " lines, at most " +
               std::to_string(wcfield::longDescriptionLines) + " fit");
    // The whole block is replaced: lines not given are all NUL.
    std::memset(full + wcfield::fullLongDescription, 0,
                wcfield::longDescriptionLines *
                    wcfield::longDescriptionLineRoom);
    for (size_t k = 0; k < lines.size(); ++k)
      writeText(
          full,
          wcfield::fullLongDescription + k * wcfield::longDescriptionLineRoom,
          wcfield::longDescriptionLineRoom, lines[k], element(linesWhere, k));
  }
}

// The area's number is required and goes into `number` alone, not into the record bytes. "raw"
// must fill the whole record, and "name" is then written over its part of it, so the order of the
// two matters.
void readArea(const json& entry, const std::string& where, ListedArea& area) {
  requireObject(entry, where);
  requireKeys(entry, where, {"number", "name", "raw"});
  std::memset(&area, 0, sizeof area);
  if (!entry.contains("number")) fail(where, "has no \"number\"");
  area.number = readSigned32(entry["number"], member(where, "number"));
  if (entry.contains("raw"))
    readHex(entry["raw"], member(where, "raw"), area.rec.bytes,
            sizeof area.rec);
  if (entry.contains("name"))
    writeText(area.rec.bytes, wcfield::areaName, wcfield::areaNameRoom,
              entry["name"], member(where, "name"));
}

// A key that is absent leaves the member at the default that Catalogue gives it. Reading stops at
// the first failure with `out` partly filled, which is why loadCatalogue passes a local object.
void readCatalogue(const json& root, Catalogue& out) {
  if (!root.is_object())
    fail("", std::string("the catalogue must be a JSON object, not ") +
                 typeName(root));
  requireKeys(root, "",
              {"connect", "createContext", "login", "deleteContext", "areas",
               "files", "totalFiles", "generate", "failAfter"});
  if (root.contains("connect"))
    out.connect = readBool(root["connect"], "connect");
  if (root.contains("createContext"))
    out.createContext = readBool(root["createContext"], "createContext");
  if (root.contains("login")) out.login = readBool(root["login"], "login");
  if (root.contains("deleteContext"))
    out.deleteContext = readBool(root["deleteContext"], "deleteContext");

  if (root.contains("areas")) {
    const json& areas = root["areas"];
    if (!areas.is_array())
      fail("areas", std::string("must be an array, not ") + typeName(areas));
    // Tells an empty list from no list: "areas": [] sets this with no areas, while a missing key
    // leaves it as it was.
    out.areasListed = true;
    out.areas.resize(areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
      readArea(areas[i], element("areas", i), out.areas[i]);
      // Compares with the areas already read, so the later entry is the one named: numbers 1, 2, 1
      // fail at "areas[2]". The work grows with the square of the number of areas.
      for (size_t k = 0; k < i; ++k)
        if (out.areas[k].number == out.areas[i].number)
          fail(element("areas", i), "area " +
                                        std::to_string(out.areas[i].number) +
                                        " is listed twice");
    }
  }

  if (root.contains("files")) {
    const json& files = root["files"];
    if (!files.is_array())
      fail("files", std::string("must be an array, not ") + typeName(files));
    out.files.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
      readFile(files[i], element("files", i), out.files[i]);
  }

  if (root.contains("generate")) {
    const json& generate = requireObject(root["generate"], "generate");
    requireKeys(generate, "generate", {"count", "first"});
    if (!generate.contains("count")) fail("generate", "has no \"count\"");
    // Set even for a count of 0; only "first" may be left out, and then generateFirst keeps its
    // default.
    out.generate = true;
    out.generateCount = readUnsigned32(generate["count"], "generate.count");
    if (generate.contains("first"))
      out.generateFirst = readUnsigned32(generate["first"], "generate.first");
  }
  // Must come after both "files" and "generate" are stored, so that the sum covers what the
  // catalogue asks for. Exactly 4294967295 still passes.
  if (out.served() > std::numeric_limits<uint32_t>::max())
    fail("", "more than 4294967295 records would be served");

  if (root.contains("totalFiles")) {
    // The separate mark lets a given 0 differ from no value. The number is not compared with the
    // records served, so a catalogue may state a total that does not match.
    out.totalFilesGiven = true;
    out.totalFiles = readUnsigned32(root["totalFiles"], "totalFiles");
  }

  if (root.contains("failAfter")) {
    const json& failAfter = requireObject(root["failAfter"], "failAfter");
    requireKeys(failAfter, "failAfter", {"next"});
    // An empty "failAfter" object is accepted and sets nothing.
    if (failAfter.contains("next")) {
      out.failAfterNextGiven = true;
      out.failAfterNext = readUnsigned32(failAfter["next"], "failAfter.next");
    }
  }
}

}  // namespace

// On success `out` is replaced as a whole and `error` is left alone; on failure `error` begins
// with the path and `out` keeps what it held.
bool loadCatalogue(const char* path, Catalogue& out, std::string& error) {
  std::string where = std::string(path) + ": ";
  // Binary mode hands the parser the file's bytes unchanged, with no line-end translation on
  // Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = where + "cannot open the catalogue file";
    return false;
  }
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = where + "cannot read the catalogue file";
    return false;
  }
  try {
    json root = json::parse(text);
    // Filled apart from `out` and moved there only once every check has passed.
    Catalogue catalogue;
    readCatalogue(root, catalogue);
    out = std::move(catalogue);
    return true;
  } catch (const Invalid& invalid) {
    // Invalid does not derive from std::exception, so without its own handler it would pass the
    // ones below and leave this function.
    error = where + invalid.what;
  } catch (const json::parse_error& e) {
    // Comes before the general handler because parse_error derives from std::exception, which
    // would otherwise take it without the "not valid JSON" wording.
    error = where + "not valid JSON: " + e.what();
  } catch (const std::exception& e) {
    // Takes whatever else the standard or JSON library throws, such as a failed allocation, so
    // that the caller still gets false and a message.
    error = where + e.what();
  }
  return false;
}

}  // namespace standin
