// The stand-in's catalogue file: what a file that cannot serve says, and
// where each key of a record lands, byte for byte. Expected records are
// built here at the offsets of the record layouts, written as plain
// numbers, so a wrong offset in the library or in wcfield shows up.
#include "tests/standin/standin_test.h"

#include <algorithm>
#include <cctype>

namespace standin_test {
namespace {

// Logs in and takes the walk's first record and its full record, the way
// the program's export reaches a record's bytes; says which call failed.
testing::AssertionResult firstFullRecord(FileRec& rec, FullFileRec& full) {
  // The steps build on one another: the walk needs the login, and the full record belongs to the
  // record the walk stands on. Stopping at the first failure with its own message lets ASSERT_TRUE
  // name the step that broke.
  if (!logIn()) return testing::AssertionFailure() << "the login failed";
  uint32_t walk = 0;
  if (!GetFirstFileRec(0, &rec, &walk))
    return testing::AssertionFailure() << "GetFirstFileRec gave no record";
  if (!GetFullFileRec(&rec, &full))
    return testing::AssertionFailure() << "GetFullFileRec gave no record";
  return testing::AssertionSuccess();
}

// ---- files that cannot serve -----------------------------------------------

TEST_F(StandIn, UnreadableCatalogueFailsWithOneLine) {
  struct Case {
    const char* name;
    std::string value;
    const char* fragment;
  };
  // Nothing is written at this path here, so opening it has to fail.
  const std::string missing = tempPath().string();
  const std::vector<Case> cases = {
      {"missing file", missing, "cannot open"},
      {"empty variable", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty value is still a set variable, so it must give a message, unlike the unset one,
    // which fails silently.
    setEnv("WILDCAT_CATALOGUE", c.value);
#ifdef _WIN32
    if (c.value.empty()) continue;  // Windows removes an empty variable
#endif
    ConnectResult r = connectCapturing();
    EXPECT_EQ(r.result, 0);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.fragment), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1);
    // A failed connect must leave no session behind that a context could be made on.
    EXPECT_EQ(WildcatServerCreateContext(), 0);
  }
}

TEST_F(StandIn, InvalidCataloguesFailWithOneLine) {
  struct Case {
    const char* name;
    std::string json;
    const char* fragment;  // part of the message that says what is wrong
  };
  auto file = [](const std::string& members) {
    return "{\"files\": [{" + members + "}]}";
  };
  auto text = [&](const char* key, size_t length) {
    return file(std::string("\"") + key +
                "\": " + jsonBytes(std::string(length, 'x')));
  };
  const std::vector<Case> cases = {
      {"bad JSON", "{\"files\": [", "not valid JSON"},
      {"trailing garbage", "{} x", "not valid JSON"},
      {"not an object", "[1, 2]", "must be a JSON object"},
      {"code point above FF", file("\"description\": \"\\u0100\""), "U+0100"},
      {"code point as raw UTF-8", file("\"filename\": \"\xE2\x82\xAC.ZIP\""),
       "U+20AC"},
      {"astral code point", file("\"uploader\": \"\\ud83d\\ude00\""),
       "U+1F600"},
      {"description too long", text("description", 77), "room of 76"},
      {"password too long", text("password", 37), "room of 36"},
      {"uploader too long", text("uploader", 85), "room of 84"},
      {"file name too long", text("filename", 365), "room of 364"},
      {"stored path too long", text("storedpath", 261), "room of 260"},
      {"area name too long",
       "{\"areas\": [{\"number\": 1, \"name\": " +
           jsonBytes(std::string(81, 'a')) + "}]}",
       "room of 80"},
      {"long description line too long",
       file("\"longdescription\": [\"a\", " + jsonBytes(std::string(81, 'b')) +
            "]"),
       "longdescription[1]"},
      {"sixteen long description lines",
       file("\"longdescription\": "
            "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\","
            "\"9\",\"10\",\"11\",\"12\",\"13\",\"14\",\"15\",\"16\"]"),
       "at most 15"},
      {"long description not an array", file("\"longdescription\": \"x\""),
       "array"},
      {"fileRec one byte short",
       file("\"fileRec\": \"" + std::string(2 * 695, '0') + "\""), "695 bytes"},
      {"fileRec one byte long",
       file("\"fileRec\": \"" + std::string(2 * 697, '0') + "\""), "697 bytes"},
      {"fullFileRec wrong length",
       file("\"fullFileRec\": \"" + std::string(2 * 696, '0') + "\""),
       "the record has 2152"},
      {"fileRec odd digits",
       file("\"fileRec\": \"" + std::string(2 * 696 - 1, '0') + "\""), "odd"},
      {"fileRec not hex",
       file("\"fileRec\": \"" + std::string(2 * 695, '0') + "zz\""), "non-hex"},
      {"area raw wrong length",
       "{\"areas\": [{\"number\": 1, \"raw\": \"" + std::string(2 * 87, 'f') +
           "\"}]}",
       "87 bytes"},
      {"size above 32 bits", file("\"size\": 4294967296"), "outside"},
      {"negative size", file("\"size\": -1"), "outside"},
      {"area above int32", file("\"area\": 2147483648"), "outside"},
      {"cost below int32", file("\"cost\": -2147483649"), "outside"},
      {"negative FILETIME", file("\"filedatetime\": -1"), "unsigned 64-bit"},
      {"fractional FILETIME", file("\"lastaccesseddatetime\": 1.5"),
       "unsigned 64-bit"},
      {"flag above 32 bits", file("\"offline\": 4294967296"), "outside"},
      {"flag as text", file("\"freefile\": \"yes\""), "integer"},
      {"text as number", file("\"filename\": 7"), "string"},
      {"unknown top-level key", "{\"filez\": []}", "unknown key \"filez\""},
      {"unknown file key", file("\"filname\": \"A.ZIP\""),
       "unknown key \"filname\""},
      {"files not an array", "{\"files\": {}}", "array"},
      {"link result not boolean", "{\"login\": 1}", "true or false"},
      {"area without number", "{\"areas\": [{\"name\": \"Games\"}]}",
       "\"number\""},
      {"area listed twice",
       "{\"areas\": [{\"number\": 4, \"name\": \"A\"}, {\"number\": 4, "
       "\"name\": \"B\"}]}",
       "listed twice"},
      {"generate without count", "{\"generate\": {}}", "\"count\""},
      {"generate count negative", "{\"generate\": {\"count\": -3}}", "outside"},
      {"totalFiles above 32 bits", "{\"totalFiles\": 4294967296}", "outside"},
      {"failAfter unknown key", "{\"failAfter\": {\"full\": 1}}",
       "unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueFile catalogue(c.json);
    ConnectResult r = connectCapturing();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.fragment), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find(catalogue.path().string()), std::string::npos)
        << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1)
        << r.stderrText;
    EXPECT_EQ(WildcatServerCreateContext(), 0);
  }
}

// ---- records byte for byte -------------------------------------------------

TEST_F(StandIn, EveryKeyLandsAtItsOffset) {
  const std::string description = "Doom v1.9 \x82 ";  // CP437, trailing blank
  const std::string password = "SECRET";
  const std::string uploader = "Pat O'Brien";
  const std::string filename = "DOOM19S.ZIP";
  const std::string storedPath = "C:\\WILDCAT\\FILES\\GAMES\\";
  const std::string line0 = "\xC9\xCD\xCD DOOM \xCD\xCD\xBB";
  const std::string line2 = "id Software's classic";
  const std::string areaName = "Games \xC4 Action";
  const std::string json =
      "{\"areas\": [{\"number\": -7, \"name\": " + jsonBytes(areaName) +
      "}],"
      " \"files\": [{"
      "\"area\": -7, \"filename\": " +
      jsonBytes(filename) + ", \"description\": " + jsonBytes(description) +
      ", \"password\": " + jsonBytes(password) +
      ", \"size\": 2393000,"
      " \"filedatetime\": 125000000000000001,"
      " \"lastaccesseddatetime\": 18446744073709551614,"
      " \"neveroverwrite\": 1, \"neverdelete\": 2, \"freefile\": 3,"
      " \"copybeforedownload\": 4, \"offline\": 5, \"failedscan\": 6,"
      " \"freetime\": 7, \"haslongdescription\": 8,"
      " \"downloads\": 1234, \"cost\": -25,"
      " \"uploader\": " +
      jsonBytes(uploader) +
      ", \"privateid\": 4242, \"storedpath\": " + jsonBytes(storedPath) +
      ", \"longdescription\": [" + jsonBytes(line0) + ", \"\", " +
      jsonBytes(line2) + "]}]}";
  CatalogueFile catalogue(json);

  FileRec expected{};
  writeU32(expected.bytes, 4, uint32_t(-7));
  putText(expected.bytes, 24, description);
  putText(expected.bytes, 100, password);
  writeU32(expected.bytes, 136, 2393000);
  writeU64(expected.bytes, 140, 125000000000000001ull);
  writeU64(expected.bytes, 148, 18446744073709551614ull);
  for (uint32_t k = 0; k < wcfield::fileFlagCount; ++k)
    writeU32(expected.bytes, wcfield::fileFlag(k), k + 1);
  writeU32(expected.bytes, 184, 1234);
  writeU32(expected.bytes, 188, uint32_t(-25));
  putText(expected.bytes, 196, uploader);
  writeU32(expected.bytes, 284, 8);
  putText(expected.bytes, 332, filename);

  FullFileRec expectedFull{};
  writeU32(expectedFull.bytes, 296, 4242);
  putText(expectedFull.bytes, 692, storedPath);
  putText(expectedFull.bytes, 952, line0);
  putText(expectedFull.bytes, 952 + 2 * 80, line2);

  FileAreaRec expectedArea{};
  putText(expectedArea.bytes, 8, areaName);

  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  std::memset(&rec, 0x55, sizeof rec);
  std::memset(&full, 0x55, sizeof full);
  std::memset(&area, 0x55, sizeof area);
  ASSERT_TRUE(firstFullRecord(rec, full));
  ASSERT_NE(GetFileArea(readI32(rec.bytes, wcfield::fileArea), &area), 0);
  EXPECT_EQ(hexOf(rec.bytes), hexOf(expected.bytes));
  EXPECT_EQ(hexOf(full.bytes), hexOf(expectedFull.bytes));
  EXPECT_EQ(hexOf(area.bytes), hexOf(expectedArea.bytes));

  // The header's readers agree with the literal offsets.
  EXPECT_EQ(readI32(rec.bytes, wcfield::fileArea), -7);
  EXPECT_EQ(readU32(rec.bytes, wcfield::fileSize), 2393000u);
  EXPECT_EQ(readI32(rec.bytes, wcfield::fileCost), -25);
  EXPECT_EQ(readI32(full.bytes, wcfield::fullPrivateId), 4242);
  EXPECT_EQ(
      bytesAt(rec.bytes, wcfield::fileName,
              fieldLength(rec.bytes, wcfield::fileName, wcfield::fileNameRoom)),
      filename);
}

TEST_F(StandIn, TextsAreBytesFillingTheirRooms) {
  struct Case {
    const char* key;
    size_t offset;
    size_t room;
    bool inFull;
    std::string bytes;
  };
  // A text that fills its room has no zero behind it, so 76 bytes must fit in 76. The length 3
  // given with "a\0b" keeps the std::string from ending at the zero, and the record must hold the
  // b behind it as well. The empty storedpath must leave its 260 bytes at zero.
  const std::vector<Case> cases = {
      {"description", 24, 76, false, std::string("a\0b", 3)},
      {"description", 24, 76, false, std::string(76, 'D')},
      {"description", 24, 76, false, "caf\xE9 \xFF\x01\x7F"},
      {"password", 100, 36, false, std::string(36, 'P')},
      {"uploader", 196, 84, false, std::string(84, '\xC4')},
      {"filename", 332, 364, false, std::string(364, 'F')},
      {"filename", 332, 364, false, "IT'S.ZIP"},
      {"storedpath", 692, 260, true, std::string(260, '\\')},
      {"storedpath", 692, 260, true, ""},
  };
  for (const Case& c : cases) {
    // Names the key and the length only, since the texts hold bytes that would not print well.
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.bytes.size()));
    CatalogueFile catalogue(std::string("{\"files\": [{\"") + c.key +
                            "\": " + jsonBytes(c.bytes) + "}]}");
    FileRec rec;
    FullFileRec full;
    ASSERT_TRUE(firstFullRecord(rec, full));
    // storedpath lies in the full record and the other keys in the file record, so the offset is
    // only right for the record chosen here.
    const unsigned char* record = c.inFull ? full.bytes : rec.bytes;
    // The whole room is compared, not just the text: for the three bytes of "a\0b" in a room of
    // 76, the 73 bytes after them must be zero.
    std::string room(c.room, '\0');
    room.replace(0, c.bytes.size(), c.bytes);
    EXPECT_EQ(bytesAt(record, c.offset, c.room), room);
  }
}

TEST_F(StandIn, LongDescriptionLinesTakeTheirPlaces) {
  struct Case {
    std::vector<std::string> lines;
  };
  // Empty lines keep their places, so "third" has to land at 160 bytes into the field. A line of
  // 80 bytes fills its place without a closing zero, and "runs on" follows it directly. The
  // longest case has 15 lines, the most that are accepted, with the last one full.
  const std::vector<Case> cases = {
      {{}},
      {{"only line"}},
      {{"", "", "third"}},
      {{std::string(80, 'x'), "runs on"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
        "14", std::string(80, '\xB0')}},
      {{std::string("ab\0cd", 5)}},
  };
  for (const Case& c : cases) {
    std::string json = "{\"files\": [{\"longdescription\": [";
    for (size_t k = 0; k < c.lines.size(); ++k)
      json += (k ? ", " : "") + jsonBytes(c.lines[k]);
    json += "]}]}";
    SCOPED_TRACE(json);
    CatalogueFile catalogue(json);
    FileRec rec;
    FullFileRec full;
    // Filled with a value other than zero, so the checks below also prove that GetFullFileRec
    // writes the bytes that no key names.
    std::memset(&full, 0x77, sizeof full);
    ASSERT_TRUE(firstFullRecord(rec, full));
    // 15 lines of 80 bytes make 1200. Each line is laid over zeros at 80 * k, so a short line is
    // expected to be padded up to the next one.
    std::string expected(1200, '\0');
    for (size_t k = 0; k < c.lines.size(); ++k)
      expected.replace(80 * k, c.lines[k].size(), c.lines[k]);
    EXPECT_EQ(bytesAt(full.bytes, 952, 1200), expected);
    // With no other key given, everything before the lines must be zero, the stored path at 692
    // included.
    EXPECT_EQ(bytesAt(full.bytes, 0, 952), std::string(952, '\0'));
  }
}

TEST_F(StandIn, NumbersKeepTheirBitPatterns) {
  struct Case {
    const char* key;
    const char* value;
    size_t offset;
    uint64_t expected;
    int width;  // 4 or 8 bytes
  };
  const std::vector<Case> cases = {
      {"neveroverwrite", "-1", 156, 0xFFFFFFFFu, 4},
      {"neverdelete", "4294967295", 160, 0xFFFFFFFFu, 4},
      {"freefile", "true", 164, 1, 4},
      {"copybeforedownload", "false", 168, 0, 4},
      {"offline", "-2147483648", 172, 0x80000000u, 4},
      {"failedscan", "256", 176, 256, 4},
      {"freetime", "2", 180, 2, 4},
      {"haslongdescription", "-5", 284, 0xFFFFFFFBu, 4},
      {"size", "4294967295", 136, 0xFFFFFFFFu, 4},
      {"area", "0", 4, 0, 4},
      {"area", "-2147483648", 4, 0x80000000u, 4},
      {"downloads", "2147483647", 184, 0x7FFFFFFFu, 4},
      {"cost", "-1", 188, 0xFFFFFFFFu, 4},
      {"filedatetime", "18446744073709551615", 140, 0xFFFFFFFFFFFFFFFFull, 8},
      {"filedatetime", "9223372036854775808", 140, 0x8000000000000000ull, 8},
      {"lastaccesseddatetime", "0", 148, 0, 8},
      {"lastaccesseddatetime", "132539328000000000", 148, 132539328000000000ull,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    CatalogueFile catalogue(std::string("{\"files\": [{\"") + c.key +
                            "\": " + c.value + "}]}");
    ASSERT_TRUE(logIn());
    FileRec rec;
    uint32_t walk = 0;
    ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
    uint64_t got = c.width == 8 ? get64(rec.bytes, c.offset)
                                : readU32(rec.bytes, c.offset);
    EXPECT_EQ(got, c.expected);
    // Nothing else of the record is written.
    FileRec only{};
    std::memcpy(only.bytes + c.offset, rec.bytes + c.offset, c.width);
    EXPECT_EQ(hexOf(rec.bytes), hexOf(only.bytes));
  }
}

TEST_F(StandIn, PrivateIdTakesASigned32BitValue) {
  for (int32_t value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
    CatalogueFile catalogue(
        "{\"files\": [{\"privateid\": " + std::to_string(value) + "}]}");
    FileRec rec;
    FullFileRec full;
    ASSERT_TRUE(firstFullRecord(rec, full));
    EXPECT_EQ(readI32(full.bytes, 296), value);
  }
}

TEST_F(StandIn, VerbatimRecordsArePassedOnUnchanged) {
  FileRec rawRec;
  FullFileRec rawFull;
  FileAreaRec rawArea;
  for (size_t i = 0; i < sizeof rawRec; ++i)
    rawRec.bytes[i] = (unsigned char)(i * 7 + 1);
  for (size_t i = 0; i < sizeof rawFull; ++i)
    rawFull.bytes[i] = (unsigned char)(i * 13 + 5);
  for (size_t i = 0; i < sizeof rawArea; ++i)
    rawArea.bytes[i] = (unsigned char)(255 - i);
  writeU32(rawRec.bytes, 4, 9);  // the area the program will ask for
  // Upper-case digits and line breaks between them are accepted too.
  std::string fullHex = hexOf(rawFull.bytes);
  for (char& ch : fullHex) ch = char(std::toupper((unsigned char)ch));
  fullHex.insert(100, "\\n  ");
  CatalogueFile catalogue(
      "{\"areas\": [{\"number\": 9, \"raw\": \"" + hexOf(rawArea.bytes) +
      "\"}], \"files\": [{\"fileRec\": \"" + hexOf(rawRec.bytes) +
      "\", \"fullFileRec\": \"" + fullHex + "\"}, {\"fileRec\": \"" +
      hexOf(rawRec.bytes) +
      "\", \"filename\": \"OVER.ZIP\", \"storedpath\": \"D:\\\\\"}]}");
  ASSERT_TRUE(logIn());
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
  ASSERT_NE(GetFullFileRec(&rec, &full), 0);
  ASSERT_NE(GetFileArea(9, &area), 0);
  EXPECT_EQ(hexOf(rec.bytes), hexOf(rawRec.bytes));
  EXPECT_EQ(hexOf(full.bytes), hexOf(rawFull.bytes));
  EXPECT_EQ(hexOf(area.bytes), hexOf(rawArea.bytes));

  // Keys beside verbatim bytes are written over them, room and all.
  ASSERT_NE(GetNextFileRec(0, &rec, &walk), 0);
  ASSERT_NE(GetFullFileRec(&rec, &full), 0);
  FileRec expected = rawRec;
  std::memset(expected.bytes + 332, 0, 364);
  putText(expected.bytes, 332, "OVER.ZIP");
  EXPECT_EQ(hexOf(rec.bytes), hexOf(expected.bytes));
  FullFileRec expectedFull{};
  putText(expectedFull.bytes, 692, "D:\\");
  EXPECT_EQ(hexOf(full.bytes), hexOf(expectedFull.bytes));
}

TEST_F(StandIn, AreaNameAndRawBytesCombine) {
  FileAreaRec raw;
  std::memset(&raw, 0x5A, sizeof raw);
  CatalogueFile catalogue("{\"areas\": [{\"number\": 1, \"raw\": \"" +
                          hexOf(raw.bytes) + "\", \"name\": \"Utilities\"}]}");
  ASSERT_TRUE(logIn());
  FileAreaRec area;
  ASSERT_NE(GetFileArea(1, &area), 0);
  // The name clears and fills only its own 80 bytes from byte 8: nine letters and 71 zeros. The
  // bytes outside that room must still be 0x5A from the raw record.
  FileAreaRec expected = raw;
  std::memset(expected.bytes + 8, 0, 80);
  putText(expected.bytes, 8, "Utilities");
  EXPECT_EQ(hexOf(area.bytes), hexOf(expected.bytes));
}

}  // namespace
}  // namespace standin_test
