// from_codepage and html on a connection of their own: every byte of
// every code page against the fixture that Python's codecs made
// (tests/unit/codepages.txt, built into the test as text), the forms of N
// that name a code page and those that fail, and the escaping of html.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <sstream>
#include <string>

#include "catalogue/textfunctions.h"

namespace {

const char* const codePageFixture =
#include "codepages_fixture.inc"
    ;

// An in-memory database with the functions registered.
class TextFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(registerTextFunctions(db_), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The one value of the one statement `sql`, with `blob` bound to its
  // parameter when given: "text:" and the text, "NULL", "other:" and a
  // number's or blob's bytes, or "error:" and SQLite's text.
  std::string value(const std::string& sql, const std::string& blob = "") {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) !=
        SQLITE_OK)
      return "error:" + std::string(sqlite3_errmsg(db_));
    if (!blob.empty())
      sqlite3_bind_blob(statement, 1, blob.data(), int(blob.size()),
                        SQLITE_TRANSIENT);
    std::string got;
    if (sqlite3_step(statement) != SQLITE_ROW) {
      got = "error:" + std::string(sqlite3_errmsg(db_));
    } else {
      // The type first: reading the text converts the value.
      const int type = sqlite3_column_type(statement, 0);
      const unsigned char* text = sqlite3_column_text(statement, 0);
      got = type == SQLITE_NULL ? "NULL"
            : type == SQLITE_TEXT
                ? "text:" + std::string(reinterpret_cast<const char*>(text),
                                        sqlite3_column_bytes(statement, 0))
                : "other:" + std::string(reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(statement);
    return got;
  }

  sqlite3* db_ = nullptr;
};

// Every byte 0x80-0xFF of each code page: the fixture's UTF-8. The
// fixture holds each code page whole, and nothing else.
TEST_F(TextFunctions, EveryByteOfEveryCodePage) {
  std::istringstream lines(codePageFixture);
  std::string page, byte, codePoint, utf8;
  std::set<std::string> pages;
  int checked = 0;
  while (lines >> page >> byte >> codePoint >> utf8) {
    pages.insert(page);
    EXPECT_EQ(value("select hex(from_codepage(x'" + byte + "', " + page + "))"),
              "text:" + utf8)
        << "code page " << page << ", byte 0x" << byte << " (" << codePoint
        << ")";
    ++checked;
  }
  EXPECT_EQ(pages, (std::set<std::string>{"437", "850", "858", "866", "1250",
                                          "1251", "1252"}));
  EXPECT_EQ(checked, 7 * 128);
}

// Bytes below 0x80 are the same in every code page: controls, NUL and
// DEL included, in a text of all 128.
TEST_F(TextFunctions, AsciiUnchanged) {
  std::string ascii;
  for (int byte = 0; byte < 0x80; ++byte) ascii += char(byte);
  for (const char* page : {"437", "850", "858", "866", "1250", "1251", "1252"})
    EXPECT_EQ(
        value(std::string("select from_codepage(?, ") + page + ")", ascii),
        "text:" + ascii)
        << page;
}

// A text converted whole is its bytes converted one at a time, wherever
// a byte of 0x80 or more stands: at each offset of runs of ASCII of every
// length up to 17, at the start, the end, and side by side.
TEST_F(TextFunctions, WholeTextsAsTheirBytes) {
  std::string text;
  for (int run = 0; run <= 17; ++run)
    text += std::string(run, 'a' + run % 26) + char(0x80 + run * 7);
  text += "\xC9\xCD\xCD\xBB" + std::string(9, 'z') + "\xFF";
  for (const char* page :
       {"437", "850", "858", "866", "1250", "1251", "1252"}) {
    std::string bytewise = "text:";
    for (char byte : text)
      bytewise += value(std::string("select from_codepage(?, ") + page + ")",
                        std::string(1, byte))
                      .substr(5);
    EXPECT_EQ(value(std::string("select from_codepage(?, ") + page + ")", text),
              bytewise)
        << page;
  }
}

// A description of mixed bytes, as the server keeps them, and the forms
// of X: a text, a blob, a number (as its text), NULL, an empty text.
TEST_F(TextFunctions, ValuesOfX) {
  const struct {
    const char* sql;
    std::string want;
  } cases[] = {
      {"select from_codepage(x'C9CDBB', 437)",
       "text:\xE2\x95\x94\xE2\x95\x90"
       "\xE2\x95\x97"},
      {"select from_codepage(cast(x'436166E988' as text), 1252)",
       "text:Caf\xC3\xA9\xCB\x86"},
      {"select from_codepage('R' || char(233) || 'sum' || char(233), 1252)",
       // char(233) is already UTF-8 (C3 A9): each of its bytes converted.
       "text:R\xC3\x83\xC2\xA9sum\xC3\x83\xC2\xA9"},
      {"select from_codepage(x'8D', 1252)", "text:\xC2\x8D"},
      {"select from_codepage(x'D5', 858)", "text:\xE2\x82\xAC"},
      {"select from_codepage(x'D5', 850)", "text:\xC4\xB1"},
      {"select from_codepage(x'80', 866)", "text:\xD0\x90"},
      {"select from_codepage(1234, 437)", "text:1234"},
      {"select from_codepage(1.5, 437)", "text:1.5"},
      {"select from_codepage(NULL, 437)", "NULL"},
      {"select from_codepage('', 437)", "text:"},
      {"select from_codepage(x'', 437)", "text:"},
      {"select from_codepage(x'41004142', 437)", std::string("text:A\0AB", 9)},
      // N as a text of decimal digits.
      {"select from_codepage(x'C9', '437')", "text:\xE2\x95\x94"},
      {"select from_codepage(x'C9', '0437')", "text:\xE2\x95\x94"},
      {"select typeof(from_codepage(x'41', 437))", "text:text"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.sql), c.want) << c.sql;
}

// An N that names no code page fails the statement, naming N and the
// code pages known, even where X is NULL: a script with a wrong number
// fails on its first row, whatever that row holds.
TEST_F(TextFunctions, UnknownCodePages) {
  const std::string known =
      "; the code pages known are 437, 850, 858, 866, 1250, 1251 and 1252";
  const struct {
    const char* n;
    std::string named;
  } cases[] = {
      {"999", "999"},
      {"0", "0"},
      {"-437", "-437"},
      {"4294967733", "4294967733"},  // 437 + 2^32
      {"NULL", "NULL"},
      {"437.0", "437.0"},
      {"437.5", "437.5"},
      {"'437.0'", "'437.0'"},
      {"' 437'", "' 437'"},
      {"'437 '", "'437 '"},
      {"'+437'", "'+437'"},
      {"''", "''"},
      {"'cp437'", "'cp437'"},
      {"'it''s'", "'it''s'"},
      {"'4294967733'", "'4294967733'"},
      {"'0000000000437'", "'0000000000437'"},
      {"x'343337'", "in a blob"},
  };
  for (const auto& c : cases) {
    const std::string named =
        c.named == "in a blob" ? " in a blob" : " " + c.named;
    for (const char* x : {"x'C9'", "NULL"})
      EXPECT_EQ(
          value(std::string("select from_codepage(") + x + ", " + c.n + ")"),
          "error:from_codepage: no code page" + named + known)
          << c.n << " with X " << x;
  }
}

TEST_F(TextFunctions, Html) {
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"select html('&')", "text:&amp;"},
      {"select html('<')", "text:&lt;"},
      {"select html('>')", "text:&gt;"},
      {"select html('\"')", "text:&quot;"},
      {"select html('''')", "text:&#39;"},
      {"select html('<a href=\"x?a=1&b=2\">Bob''s</a>')",
       "text:&lt;a href=&quot;x?a=1&amp;b=2&quot;&gt;Bob&#39;s&lt;/a&gt;"},
      {"select html('&amp;')", "text:&amp;amp;"},
      {"select html('Plain text; 100% = ok')", "text:Plain text; 100% = ok"},
      {"select html('')", "text:"},
      {"select html(NULL)", "NULL"},
      {"select html(42)", "text:42"},
      // Other bytes as they are: a code page's, or UTF-8.
      {"select hex(html(x'C93C88'))", "text:C9266C743B88"},
      // Composed with from_codepage in either order.
      {"select html(from_codepage(x'C93CCD3EBB', 437))",
       "text:\xE2\x95\x94&lt;\xE2\x95\x90&gt;\xE2\x95\x97"},
      {"select from_codepage(html(x'C93CCD3EBB'), 437)",
       "text:\xE2\x95\x94&lt;\xE2\x95\x90&gt;\xE2\x95\x97"},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.sql), c.want) << c.sql;
}

// Registered as deterministic: SQLite takes them in an index on an
// expression and a generated column, which it refuses for other
// functions (random(), say). And as innocuous: a view that calls them
// runs where the schema is not trusted.
TEST_F(TextFunctions, DeterministicAndInnocuous) {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db_,
                         "create table t(d blob, u text generated always as "
                         "(from_codepage(d, 437)));"
                         "insert into t(d) values (x'C9');"
                         "create table f(d);"
                         "create index fu on f(html(from_codepage(d, 437)));"
                         "insert into f values (x'C93C');",
                         nullptr, nullptr, &message),
            SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  EXPECT_EQ(value("select d from f indexed by fu "
                  "where html(from_codepage(d, 437)) = '\xE2\x95\x94&lt;'"),
            "other:\xC9<");
  EXPECT_EQ(value("select u from t"), "text:\xE2\x95\x94");
  // The same index on a function that is not deterministic is refused.
  EXPECT_NE(sqlite3_exec(db_, "create index fr on f(random());", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db_,
                         "create view v as select html(from_codepage(d, 437)) "
                         "from f; PRAGMA trusted_schema = OFF;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(value("select * from v"), "text:\xE2\x95\x94&lt;");
}

}  // namespace
