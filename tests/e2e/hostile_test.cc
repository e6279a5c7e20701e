// Hostile catalogue texts: quotes, text that reads like SQL, printf
// directives, CR and LF, every byte from 0x01 to 0xFF, texts that fill their
// whole room, file names that begin with '-' or '/'. Uploaders write these;
// the program must store them byte for byte and print them byte for byte,
// and no value may ever become a format or a piece of SQL. Each text makes
// the round trip catalogue -> fileshelf.db -> /s text output and
// sqloutput.htm (where every LF is stored as CR LF), and a sync over the
// same catalogue must find every row again by its file name.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"
#include "wildcat/wcsrv2.h"

namespace e2e {
namespace {

using namespace wcfield;

// One record's texts, each field as its bytes.
struct Hostile {
  const char* name;
  std::string filename, description, password, uploader, storedpath, areaname,
      longdescription;
};

// `length` bytes running through 0x01 to 0xFF from `first`, never NUL.
std::string byteRun(size_t length, unsigned first = 1) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += char(1 + (first - 1 + i) % 255);
  return bytes;
}

Hostile everywhere(const char* name, const std::string& text) {
  return {name, text, text, text, text, text, text, text};
}

std::vector<Hostile> hostileTexts() {
  std::vector<Hostile> texts = {
      everywhere("Quotes", "It's a \"quoted\" 'name'"),
      everywhere("SqlInjection", "'); DROP TABLE files; --"),
      everywhere("PrintfDirectives", "%s%n%x%p%%%d%1$s"),
      everywhere("LineFeed", "line one\nline two\n"),
      everywhere("CarriageReturns", "cr\rinside\r\nand\n\rmixed"),
      everywhere("LeadingDash", "-rf"),
      everywhere("DoubleDash", "--help /?"),
      everywhere("LeadingSlash", "/etc/passwd"),
      everywhere("Switch", "/s"),
      everywhere("Markup", "<td>&amp;</td></table>"),
      everywhere("Separators", "a|b\\c`d\te"),
  };
  // Every byte from 0x01 to 0xFF: whole in the file name and the stored
  // path, in runs through the other fields.
  texts.push_back({"EveryByte", byteRun(255), byteRun(76, 177), byteRun(36),
                   byteRun(84, 37), byteRun(255), byteRun(80, 121),
                   byteRun(1200)});
  // Every field filled to its last byte, with no NUL behind it.
  texts.push_back({"FullRooms", byteRun(fileNameRoom, 33),
                   byteRun(fileDescriptionRoom, 2),
                   byteRun(filePasswordRoom, 3), byteRun(fileUploaderRoom, 4),
                   byteRun(fullStoredPathRoom, 5), byteRun(areaNameRoom, 6),
                   byteRun(longDescriptionLines * longDescriptionLineRoom, 7)});
  return texts;
}

// The long description as the 15 lines of 80 bytes that join into it.
std::string jsonLines(const std::string& text) {
  std::string out = "[";
  for (size_t at = 0; at < text.size(); at += longDescriptionLineRoom) {
    if (at) out += ", ";
    out += jsonBytes(text.substr(at, longDescriptionLineRoom));
  }
  return out + "]";
}

// Record k is in area k + 1, named after the record's text.
std::string catalogue(const std::vector<Hostile>& texts) {
  std::string areas, files;
  for (size_t k = 0; k < texts.size(); ++k) {
    const Hostile& t = texts[k];
    const std::string area = std::to_string(k + 1);
    if (k) areas += ", ", files += ", ";
    areas +=
        "{\"number\": " + area + ", \"name\": " + jsonBytes(t.areaname) + "}";
    files += "{\"area\": " + area + ", \"filename\": " + jsonBytes(t.filename) +
             ", \"description\": " + jsonBytes(t.description) +
             ", \"password\": " + jsonBytes(t.password) +
             ", \"uploader\": " + jsonBytes(t.uploader) +
             ", \"storedpath\": " + jsonBytes(t.storedpath) +
             ", \"longdescription\": " + jsonLines(t.longdescription) + "}";
  }
  return "{\"areas\": [" + areas + "], \"files\": [" + files + "]}";
}

const char* const columns[] = {"fileid",   "area",        "areaname",
                               "filename", "description", "password",
                               "uploader", "storedpath",  "longdescription"};
constexpr size_t columnCount = sizeof columns / sizeof columns[0];

const char* const selectAll =
    "select fileid,area,areaname,filename,description,password,uploader,"
    "storedpath,longdescription from files order by fileid";

// The values of record k as the rows hold them: fileid, area, the texts.
std::vector<std::string> rowOf(const Hostile& t, size_t k, int firstId) {
  return {std::to_string(firstId + int(k)),
          std::to_string(k + 1),
          t.areaname,
          t.filename,
          t.description,
          t.password,
          t.uploader,
          t.storedpath,
          t.longdescription};
}

// The rows of `sql` exactly as SQLite holds them, every value's bytes.
std::vector<std::vector<std::string>> exactRows(const std::string& folder,
                                                const char* sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder + "/fileshelf.db").c_str(), &db, SQLITE_OPEN_READONLY,
                  nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.emplace_back(reinterpret_cast<const char*>(text),
                         size_t(sqlite3_column_bytes(statement, i)));
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string padded(const std::string& name) {
  return name.size() < 19 ? std::string(19 - name.size(), ' ') + name : name;
}

class HostileTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    texts = hostileTexts();
    exported = runProgram({{"/q"}, nullptr, catalogue(texts)});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    ASSERT_EQ(exported.err, "");
  }
  std::vector<Hostile> texts;
  Outcome exported;
};

TEST_F(HostileTexts, StoredByteForByte) {
  const auto rows = exactRows(exported.folder, selectAll);
  ASSERT_EQ(rows.size(), texts.size());
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::vector<std::string> want = rowOf(texts[k], k, 1);
    for (size_t c = 0; c < columnCount; ++c)
      EXPECT_EQ(rows[k][c], want[c]) << texts[k].name << " " << columns[c];
  }
  // The table and its indexes are still what /q made.
  EXPECT_EQ(queryDatabase(exported.folder,
                          "select name from sqlite_master order by name"),
            "desc\nfa\nfiles\nsqlite_sequence\nsqlite_stat1\n");
}

TEST_F(HostileTexts, PrintedByteForByteAsText) {
  Invocation query{{"/s", selectAll}};
  query.folder = exported.folder;
  const Outcome got = runProgram(query);
  std::string want;
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::vector<std::string> row = rowOf(texts[k], k, 1);
    for (size_t c = 0; c < columnCount; ++c)
      if (!row[c].empty()) want += padded(columns[c]) + " : " + row[c] + "\n";
  }
  EXPECT_EQ(got.out, banner() + want);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST_F(HostileTexts, WrittenByteForByteAsHtml) {
  Invocation query{{"/s", selectAll, "/w"}};
  query.folder = exported.folder;
  const Outcome got = runProgram(query);
  std::string console, file = "<table><tr>\r\n";
  for (const char* name : columns) {
    console += std::string(name) + " | ";
    file += std::string("<td>") + name + "</td>\r\n";
  }
  console += "\n";
  file += "</tr>\r\n";
  for (size_t k = 0; k < texts.size(); ++k) {
    file += "<tr>\r\n";
    for (const std::string& value : rowOf(texts[k], k, 1)) {
      console += value + " | ";
      file += "<td>" + crlf(value) + "</td>\r\n";
    }
    file += "</tr>\r\n";
    console += "\n";
  }
  file += "</table>\r\n";
  EXPECT_EQ(got.out, banner() + console);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), file);
}

// The sync looks every row up by its hostile file name: each is found and
// updated under its id, none is inserted again and none is swept.
TEST_F(HostileTexts, SyncFindsEveryRow) {
  Invocation sync{{"/u"}, nullptr, catalogue(texts)};
  sync.folder = exported.folder;
  const Outcome got = runProgram(sync);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  const auto rows = exactRows(got.folder, selectAll);
  ASSERT_EQ(rows.size(), texts.size());
  for (size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(rows[k], rowOf(texts[k], k, 1)) << texts[k].name;
  EXPECT_EQ(queryDatabase(got.folder, "select seq from sqlite_sequence"),
            std::to_string(texts.size()) + "\n");
}

// Hostile text in the /s argument itself, as names and values of the
// result: printed as given, never read as a format.
class HostileQuery : public ::testing::TestWithParam<Case> {};
TEST_P(HostileQuery, Run) { checkCase(GetParam()); }

const Case hostileQueries[] = {
    Case("PrintfInValueAndName", {"/s", "select '%s%n%x%p' as \"%d%n\""})
        .prints("               %d%n : %s%n%x%p\n"),
    Case("PrintfInHtml", {"/s", "select '%s%n' as \"%x\"", "/w"})
        .prints("%x | \n%s%n | \n")
        .page("<table><tr>\r\n<td>%x</td>\r\n</tr>\r\n<tr>\r\n<td>%s%n</td>\r\n"
              "</tr>\r\n</table>\r\n"),
    Case("QuotesAndInjection",
         {"/s", "select 'It''s \"x\"'' ); DROP TABLE files; --' as v"})
        .prints("                  v : It's \"x\"' ); DROP TABLE files; --\n"),
    Case("ArgumentsThatLookLikeSwitches",
         {"/s", "select '-rf' as \"/s\", '/w' as \"--help\""})
        .prints("                 /s : -rf\n             --help : /w\n"),
};
E2E_CASES(HostileQuery, hostileQueries);

// Bytes above 0x7F in the /s argument. Under Wine the command line crosses
// a character-set conversion before the Windows program sees it, so only
// the native build is held to this.
TEST(HostileQueryBytes, HighBytesInTheArgument) {
  SKIP_UNLESS_NATIVE("the command line of another build is converted");
  checkCase(
      Case("HighBytes", {"/s", "select '\xb0\xb1\xb2\xdb\xff' as \"\xc4\xc4\""})
          .prints("                 \xc4\xc4 : \xb0\xb1\xb2\xdb\xff\n"));
}

}  // namespace
}  // namespace e2e
