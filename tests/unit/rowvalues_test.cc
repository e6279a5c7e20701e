// The record to row conversion, on records built byte by byte at the
// offsets that matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "export/filetime.h"
#include "export/rowvalues.h"
#include "standin/records.h"
#include "tests/unit/fake_wcsrv2.h"

namespace {

using namespace wcfield;

// A pair of records filled with noise, so that every field the conversion
// reads must be set deliberately and a read past a field's room shows.
struct Records {
  FileRec file;
  FullFileRec full;
  Records() {
    std::memset(file.bytes, 'N', sizeof file.bytes);
    std::memset(full.bytes, 'N', sizeof full.bytes);
    putText(file.bytes, fileDescription, "");
    putText(file.bytes, filePassword, "");
    putText(file.bytes, fileUploader, "");
    putText(file.bytes, fileName, "");
    putText(full.bytes, fullStoredPath, "");
    std::memset(full.bytes + fullLongDescription, 0, 1200);
    for (size_t offset :
         {fileArea, fileSize, fileDateTime, fileDateTime + 4,
          fileLastAccessedDateTime, fileLastAccessedDateTime + 4, fileDownloads,
          fileCost, fileHasLongDescription})
      writeU32(file.bytes, offset, 0);
    for (size_t i = 0; i < fileFlagCount; ++i)
      writeU32(file.bytes, fileFlag(i), 0);
    writeU32(full.bytes, fullPrivateId, 0);
  }
  // Bytes at `offset`, then a NUL.
  static void putText(unsigned char* record, size_t offset,
                      const std::string& text) {
    std::memcpy(record + offset, text.data(), text.size());
    record[offset + text.size()] = 0;
  }
  void longLine(size_t line, const std::string& bytes) {
    std::memcpy(full.bytes + fullLongDescription + 80 * line, bytes.data(),
                bytes.size());
  }
  RowValues build() {
    RowValues row;
    buildRowValues(file, full, row);
    return row;
  }
};

// The fake area lookup keeps its names and its call count in globals, so they are reset before
// each test; otherwise a name or count from one test would reach the next. lastArea is not reset
// and means something only after a build.
class RowValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::areaNames.clear();
    fake::areaCalls = 0;
  }
};

TEST_F(RowValuesTest, EveryValueFromItsOffset) {
  Records r;
  writeU32(r.file.bytes, fileArea, 7);
  fake::areaNames[7] = "Utilities";
  Records::putText(r.file.bytes, fileDescription, "PKZIP archiver");
  Records::putText(r.file.bytes, filePassword, "secret");
  writeU32(r.file.bytes, fileSize, 202574);
  // Stamps count 100 ns ticks from 1601-01-01. This one is 145790 whole days of 864000000000
  // ticks, which reach 2000-02-29, and 23400 seconds more, which make 06:30:00.
  writeU64(r.file.bytes, fileDateTime, 125962794000000000ull);
  writeU64(r.file.bytes, fileLastAccessedDateTime, 134424078720000000ull);
  // Neighbouring flags hold opposite values, so a column that reads the flag next to its own
  // fails.
  const char* flagValues[7] = {"Yes", "No", "Yes", "No", "Yes", "No", "Yes"};
  for (size_t i = 0; i < fileFlagCount; ++i)
    writeU32(r.file.bytes, fileFlag(i), i % 2 ? 0 : 1);
  writeU32(r.file.bytes, fileDownloads, 42);
  writeU32(r.file.bytes, fileCost, 3);
  std::memcpy(r.file.bytes + 192, "SKIP", 4);  // the uploader's unread field
  Records::putText(r.file.bytes, fileUploader, "Sysop");
  writeU32(r.file.bytes, fileHasLongDescription, 1);
  Records::putText(r.file.bytes, fileName, "PKZ204G.EXE");
  writeU32(r.full.bytes, fullPrivateId, 99);
  Records::putText(r.full.bytes, fullStoredPath, "C:\\WC\\FILES\\");
  r.longLine(0, "Line one");

  const RowValues row = r.build();
  EXPECT_EQ(row.area, "7");
  EXPECT_EQ(row.areaname, "Utilities");
  EXPECT_EQ(row.filename, "PKZ204G.EXE");
  EXPECT_EQ(row.description, "PKZIP archiver");
  EXPECT_EQ(row.longdescription, "Line one");
  EXPECT_EQ(row.password, "secret");
  EXPECT_EQ(row.privateid, "99");
  EXPECT_EQ(row.size, "202574");
  EXPECT_EQ(row.filedate, "2000-02-29");
  EXPECT_EQ(row.filetime, "06:30:00");
  EXPECT_EQ(row.lastaccesseddate, "2026-12-22");
  EXPECT_EQ(row.lastaccessedtime, "10:11:12");
  EXPECT_EQ(row.uploader, "Sysop");
  // Listed in the order of fileFlag(0) to fileFlag(6), so that index i names the same flag here,
  // in flagValues and in the loop that stored it.
  const std::string* flags[7] = {&row.neveroverwrite, &row.neverdelete,
                                 &row.freefile,       &row.copybeforedownload,
                                 &row.offline,        &row.failedscan,
                                 &row.freetime};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(*flags[i], flagValues[i]) << i;
  EXPECT_EQ(row.downloads, "42");
  EXPECT_EQ(row.cost, "3");
  EXPECT_EQ(row.haslongdescription, "Yes");
  EXPECT_EQ(row.storedpath, "C:\\WC\\FILES\\");
  // One row costs exactly one area lookup, and the lookup gets the stored area number.
  EXPECT_EQ(fake::areaCalls, 1);
  EXPECT_EQ(fake::lastArea, 7);
}

// One number of a row: the record and offset it is stored at, the value
// stored there, and the text of its column.
enum class Record { file, full };
struct Number {
  const char* label;
  // A pointer to member lets one loop check whichever column the case names.
  std::string RowValues::*column;
  Record record;
  size_t offset;
  // Kept as raw bits; whether they are read as signed is what the cases check. 0x80000000 shows as
  // -2147483648 in the area but as 2147483648 in the size.
  uint32_t stored;
  const char* shown;
};

// The area, the downloads, the cost and the private id are signed; the
// size is not.
TEST_F(RowValuesTest, NumbersInDecimal) {
  using R = RowValues;
  const Number cases[] = {
      {"area 0", &R::area, Record::file, fileArea, 0, "0"},
      {"area 1", &R::area, Record::file, fileArea, 1, "1"},
      {"area with the top bit", &R::area, Record::file, fileArea, 0x80000000u,
       "-2147483648"},
      {"size 0", &R::size, Record::file, fileSize, 0, "0"},
      {"largest size", &R::size, Record::file, fileSize, 4294967295u,
       "4294967295"},
      {"size with the top bit", &R::size, Record::file, fileSize, 0x80000000u,
       "2147483648"},
      {"downloads 0", &R::downloads, Record::file, fileDownloads, 0, "0"},
      {"downloads 1", &R::downloads, Record::file, fileDownloads, 1, "1"},
      {"largest signed downloads", &R::downloads, Record::file, fileDownloads,
       0x7fffffffu, "2147483647"},
      {"downloads with the top bit", &R::downloads, Record::file, fileDownloads,
       0x80000000u, "-2147483648"},
      {"cost 0", &R::cost, Record::file, fileCost, 0, "0"},
      {"cost of all bits", &R::cost, Record::file, fileCost, 0xffffffffu, "-1"},
      {"cost with the top bit", &R::cost, Record::file, fileCost, 0x80000000u,
       "-2147483648"},
      {"private id 0", &R::privateid, Record::full, fullPrivateId, 0, "0"},
      {"private id 2", &R::privateid, Record::full, fullPrivateId, 2, "2"},
      {"private id -2", &R::privateid, Record::full, fullPrivateId, 0xfffffffeu,
       "-2"},
  };
  for (const Number& c : cases) {
    Records r;
    writeU32(c.record == Record::file ? r.file.bytes : r.full.bytes, c.offset,
             c.stored);
    const RowValues row = r.build();
    EXPECT_EQ(row.*c.column, c.shown) << c.label;
    if (c.column == &R::area) {
      EXPECT_EQ(fake::lastArea, int32_t(c.stored)) << c.label;
    }
  }
}

TEST_F(RowValuesTest, FlagsAreYesForAnyNonZero) {
  for (uint32_t value : {1u, 2u, 0x100u, 0x80000000u, 0xffffffffu}) {
    Records r;
    for (size_t i = 0; i < fileFlagCount; ++i)
      writeU32(r.file.bytes, fileFlag(i), value);
    writeU32(r.file.bytes, fileHasLongDescription, value);
    const RowValues row = r.build();
    for (const std::string* flag :
         {&row.neveroverwrite, &row.neverdelete, &row.freefile,
          &row.copybeforedownload, &row.offline, &row.failedscan, &row.freetime,
          &row.haslongdescription})
      EXPECT_EQ(*flag, "Yes") << value;
  }
  Records r;
  EXPECT_EQ(r.build().freetime, "No");
}

struct Description {
  const char* label;
  std::string bytes;
  std::string value;
};

TEST_F(RowValuesTest, DescriptionTrailingBlanksCut) {
  const Description cases[] = {
      {"three trailing blanks", "ZIP tool   ", "ZIP tool"},
      {"leading blanks stay", "  ZIP tool", "  ZIP tool"},
      {"inner blanks stay", "ZIP  tool ", "ZIP  tool"},
      {"blanks only", "     ", ""},
      {"trailing tab stays", "ZIP\t", "ZIP\t"},
      {"blank before tab stays", "ZIP \t", "ZIP \t"},
      {"trailing line break stays", "ZIP \n", "ZIP \n"},
      {"empty", "", ""},
  };
  for (const Description& c : cases) {
    Records r;
    Records::putText(r.file.bytes, fileDescription, c.bytes);
    EXPECT_EQ(r.build().description, c.value) << c.label;
    // The cut is made in the record itself: the blanks became NULs.
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(r.file.bytes) + fileDescription,
                    c.bytes.size()),
        c.value + std::string(c.bytes.size() - c.value.size(), '\0'))
        << c.label;
  }
}

// Texts that fill their whole room with no NUL end at the room's end: the
// bytes of the next field (or the end of the record) are never read.
TEST_F(RowValuesTest, TextsWithoutNulStopAtTheirRoom) {
  Records r;
  // Each field gets its own letter and loses the NUL the constructor gave it, so a read that runs
  // on brings a foreign letter into the text.
  std::memset(r.file.bytes + fileDescription, 'd', fileDescriptionRoom);
  std::memset(r.file.bytes + filePassword, 'p', filePasswordRoom);
  std::memset(r.file.bytes + fileUploader, 'u', fileUploaderRoom);
  std::memset(r.file.bytes + fileName, 'f', fileNameRoom);
  std::memset(r.full.bytes + fullStoredPath, 's', fullStoredPathRoom);
  std::memset(r.full.bytes + fullLongDescription, 'l', 1200);
  writeU32(r.file.bytes, fileArea, 3);
  // The area name fills its room as well, so it has to come back whole without a NUL to end it.
  fake::areaNames[3] = std::string(areaNameRoom, 'a');
  // The description's room ends where the password begins.
  ASSERT_EQ(fileDescription + fileDescriptionRoom, filePassword);
  // The file name is the last field of its record; reading on from it would leave the record
  // altogether.
  ASSERT_EQ(fileName + fileNameRoom, sizeof(FileRec));
  // The stored path is followed directly by the long description, so an overrun here would pick up
  // an l.
  ASSERT_EQ(fullStoredPath + fullStoredPathRoom, fullLongDescription);

  const RowValues row = r.build();
  EXPECT_EQ(row.description, std::string(fileDescriptionRoom, 'd'));
  EXPECT_EQ(row.password, std::string(filePasswordRoom, 'p'));
  EXPECT_EQ(row.uploader, std::string(fileUploaderRoom, 'u'));
  EXPECT_EQ(row.filename, std::string(fileNameRoom, 'f'));
  EXPECT_EQ(row.storedpath, std::string(fullStoredPathRoom, 's'));
  EXPECT_EQ(row.areaname, std::string(areaNameRoom, 'a'));
  EXPECT_EQ(row.longdescription, std::string(1200, 'l'));
}

TEST_F(RowValuesTest, DescriptionOfBlanksFillingItsRoom) {
  Records r;
  // With no NUL and no other character in the room, the cut has to stop at the room's first byte
  // by its length alone.
  std::memset(r.file.bytes + fileDescription, ' ', fileDescriptionRoom);
  Records::putText(r.file.bytes, filePassword, "pw");
  const RowValues row = r.build();
  EXPECT_EQ(row.description, "");
  EXPECT_EQ(row.password, "pw");  // the cut stayed inside its room
}

struct LongDescription {
  const char* label;
  // Lines a case leaves out are empty strings; longLine copies nothing for them and their 80 bytes
  // stay NUL.
  std::string lines[15];
  std::string value;
};

TEST_F(RowValuesTest, LongDescriptionJoined) {
  const LongDescription cases[] = {
      {"all NUL gives empty text", {}, ""},
      {"line 0 and line 1",
       {"0123456789", "abcdef"},
       "0123456789" + std::string(70, ' ') + "abcdef"},
      {"NUL inside a line is a blank", {std::string("ab\0cd", 5)}, "ab cd"},
      {"a later line only", {"", "", "third"}, std::string(160, ' ') + "third"},
      {"full line runs into the next",
       {std::string(80, 'x'), "y"},
       std::string(80, 'x') + "y"},
      {"blanks between lines stay, trailing ones go",
       {"a   ", "", "b    "},
       "a" + std::string(159, ' ') + "b"},
      {"last line full",
       {"", "", "", "", "", "", "", "", "", "", "", "", "", "",
        std::string(80, 'z')},
       std::string(1120, ' ') + std::string(80, 'z')},
      {"CP437 bytes kept", {"\xc4\xcd\x82\xff"}, "\xc4\xcd\x82\xff"},
  };
  for (const LongDescription& c : cases) {
    Records r;
    for (size_t i = 0; i < 15; ++i) r.longLine(i, c.lines[i]);
    EXPECT_EQ(r.build().longdescription, c.value) << c.label;
  }
}

TEST_F(RowValuesTest, LongDescriptionRegardlessOfFlag) {
  Records r;
  r.longLine(0, "text");
  // The flag only feeds its own column; the text is taken from the record whatever the flag says.
  writeU32(r.file.bytes, fileHasLongDescription, 0);
  const RowValues row = r.build();
  EXPECT_EQ(row.haslongdescription, "No");
  EXPECT_EQ(row.longdescription, "text");
}

// Nothing carries over from one record to the next: a stamp that does not
// convert and an area that is not found give empty texts.
TEST_F(RowValuesTest, FailedCallsLeaveNoOldValues) {
  // One row serves both conversions, unlike in build(), so a column the second one failed to
  // overwrite would still show the first one's value.
  RowValues row;
  Records first;
  writeU32(first.file.bytes, fileArea, 1);
  fake::areaNames[1] = "Games";
  writeU64(first.file.bytes, fileDateTime, 125962794000000000ull);
  writeU64(first.file.bytes, fileLastAccessedDateTime, 125962794000000000ull);
  buildRowValues(first.file, first.full, row);
  ASSERT_EQ(row.areaname, "Games");
  ASSERT_EQ(row.filedate, "2000-02-29");

  Records second;
  // Area 2 has no entry in the fake's names, so its lookup fails.
  writeU32(second.file.bytes, fileArea, 2);
  // A stamp with the top bit set does not convert, and both of its columns must be emptied.
  writeU64(second.file.bytes, fileDateTime, 0x8000000000000000ull);
  // Zero is a valid stamp, not a missing one: it converts to the first moment of the count.
  writeU64(second.file.bytes, fileLastAccessedDateTime, 0);
  buildRowValues(second.file, second.full, row);
  EXPECT_EQ(row.areaname, "");
  EXPECT_EQ(row.filedate, "");
  EXPECT_EQ(row.filetime, "");
  EXPECT_EQ(row.lastaccesseddate, "1601-01-01");
  EXPECT_EQ(row.lastaccessedtime, "00:00:00");
  // The failed lookup counts as well: one call for each record.
  EXPECT_EQ(fake::areaCalls, 2);
}

struct Trim {
  const char* label;
  std::string text;
  size_t room;
  std::string kept;
};

// Needs no fixture, as the trim does no area lookup.
TEST(TrimTrailingBlanks, CutsOnlyBlanksAtTheEnd) {
  const Trim cases[] = {
      {"no blanks", "abc", 10, "abc"},
      {"one blank", "abc ", 10, "abc"},
      {"only blanks", "   ", 10, ""},
      {"tab ends the walk", "ab\t  ", 10, "ab\t"},
      {"room shorter than the text", "ab   cd", 5, "ab"},
      {"empty", "", 10, ""},
  };
  for (const Trim& c : cases) {
    std::string buffer = c.text;
    // Makes the text exactly as long as the room, by padding with NULs or by cutting. "ab   cd" in
    // a room of 5 becomes "ab   ", of which the trim keeps 2 bytes.
    buffer.resize(c.room, '\0');
    buffer += "!";  // a byte past the room that must stay as it is
    const size_t length = trimTrailingBlanks(&buffer[0], c.room);
    EXPECT_EQ(length, c.kept.size()) << c.label;
    EXPECT_EQ(buffer.substr(0, length), c.kept) << c.label;
    EXPECT_EQ(buffer.back(), '!') << c.label;
  }
}

// The conversion against the plain definitions, written the slow way and
// with printf, on records of random bytes: NULs, blanks and other bytes in
// runs that start and end at every offset, the long description mostly or
// wholly blank in a quarter of them.
struct Reference {
  // Every NUL becomes a blank before the end is trimmed, so trailing NULs and trailing blanks
  // disappear alike while those inside the text hold their places.
  static std::string joined(const unsigned char* lines) {
    std::string text;
    for (size_t i = 0; i < 1200; ++i) text += lines[i] ? char(lines[i]) : ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // A long long holds every signed and every unsigned 32-bit value, so one format serves both
  // kinds of column; the caller picks the sign by reading with readI32 or readU32.
  static std::string printed(const char* format, long long value) {
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
  }
};

TEST_F(RowValuesTest, SameAsThePlainDefinitionsOnRandomRecords) {
  uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const unsigned char palette[] = {0, 0, ' ', ' ', 'x', 0xC4, '\n', 0x80};
  for (int round = 0; round < 2000; ++round) {
    Records r;
    unsigned char* lines = r.full.bytes + fullLongDescription;
    // Runs of one byte each, of random lengths: a run of NULs or blanks
    // that ends anywhere, at the end too.
    for (size_t at = 0; at < 1200;) {
      const unsigned char byte = palette[next() % sizeof palette];
      size_t run = 1 + next() % (round % 3 == 0 ? 3 : 40);
      while (run-- && at < 1200) lines[at++] = byte;
    }
    if (round % 4 == 1)  // mostly or wholly blank, as most records are
      std::memset(lines, round % 8 == 1 ? ' ' : 0,
                  1200 - (round % 3 == 0 ? 0 : next() % 1200));
    for (size_t offset : {fileArea, fileDownloads, fileCost, fileSize})
      writeU32(r.file.bytes, offset, uint32_t(next()));
    writeU32(r.full.bytes, fullPrivateId, uint32_t(next()));
    const uint64_t stamp = next() >> (next() % 8);  // the top bit set too
    writeU64(r.file.bytes, fileDateTime, stamp);
    writeU64(r.file.bytes, fileLastAccessedDateTime, next() % (1ull << 60));
    const std::string expected = Reference::joined(lines);

    const RowValues row = r.build();
    const std::string label = "round " + std::to_string(round);
    ASSERT_EQ(row.longdescription, expected) << label;
    EXPECT_EQ(row.area,
              Reference::printed("%lld", readI32(r.file.bytes, fileArea)))
        << label;
    EXPECT_EQ(row.downloads,
              Reference::printed("%lld", readI32(r.file.bytes, fileDownloads)))
        << label;
    EXPECT_EQ(row.cost,
              Reference::printed("%lld", readI32(r.file.bytes, fileCost)))
        << label;
    EXPECT_EQ(row.size,
              Reference::printed("%lld", readU32(r.file.bytes, fileSize)))
        << label;
    EXPECT_EQ(row.privateid,
              Reference::printed("%lld", readI32(r.full.bytes, fullPrivateId)))
        << label;

    CalendarTime t;
    if (fileTimeToCalendar(stamp, t)) {
      char date[32], time[32];
      snprintf(date, sizeof date, "%04u-%02u-%02u", t.year, t.month, t.day);
      snprintf(time, sizeof time, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      EXPECT_EQ(row.filedate, date) << label;
      EXPECT_EQ(row.filetime, time) << label;
    } else {
      EXPECT_EQ(row.filedate, "") << label;
      EXPECT_EQ(row.filetime, "") << label;
    }
  }
}

}  // namespace
