// The SQLite inside the program, as an operator's SQL meets it: its version
// and compile options as committed, freed rows wiped from the file, and a
// table of the queries an operator runs with /s and /s ... /w, whose rows
// are those that Debian's sqlite3 shell gives on the same database (or the
// committed rows, for what that shell lacks). Every build runs them: the
// native one here, each Windows one under Wine through FILESHELF_PROGRAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

// Whether the program under test has the pinned SQLite: every build does,
// but for a native one made with -DFILESHELF_SQLITE=system, which links the
// distribution's library with its own version and options.
bool pinnedSqlite() {
  return otherBuild() || std::strcmp(FILESHELF_SQLITE_KIND, "system") != 0;
}

#define SKIP_UNLESS_PINNED()                                             \
  do {                                                                   \
    if (!pinnedSqlite())                                                 \
      GTEST_SKIP() << "the distribution's SQLite, with its own version " \
                      "and options";                                     \
  } while (0)

// The values that a text-mode run printed for the column `name`, in order.
std::vector<std::string> printedValues(const std::string& out,
                                       const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(out);
  const std::string tag = " " + name + " : ";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(tag);
    if (at != std::string::npos && line.find_first_not_of(' ') == at + 1)
      values.push_back(line.substr(at + tag.size()));
  }
  return values;
}

// The committed list: one option a line, '#' lines are comments.
std::vector<std::string> committedOptions() {
  std::vector<std::string> options;
  std::istringstream lines(fileBytes(FILESHELF_SQLITE_OPTIONS_FILE));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') options.push_back(line);
  return options;
}

// What the program reports of its SQLite through /s, against the pinned
// version and the committed options. COMPILER= names each build's own
// compiler (gcc, clang, MinGW-w64's gcc) and is left out of the comparison,
// but must be there: a list without it is not SQLite's whole list.
TEST(Sqlite, VersionAndOptionsAsCommitted) {
  SKIP_UNLESS_PINNED();
  const Outcome version =
      runProgram({{"/s", "select sqlite_version() as version"}});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, banner() + "            version : " +
                             FILESHELF_SQLITE_PINNED_VERSION + "\n");
  // The banner shows the same version.
  EXPECT_NE(banner().find(std::string(" ") + FILESHELF_SQLITE_PINNED_VERSION +
                          " - v"),
            std::string::npos)
      << banner();

  const Outcome pragma = runProgram({{"/s", "pragma compile_options"}});
  EXPECT_EQ(pragma.status, 0) << pragma.err;
  std::vector<std::string> options;
  int compilers = 0;
  for (const std::string& option :
       printedValues(pragma.out, "compile_options")) {
    if (option.compare(0, 9, "COMPILER=") == 0)
      ++compilers;
    else
      options.push_back(option);
  }
  EXPECT_EQ(compilers, 1) << pragma.out;
  const std::vector<std::string> expected = committedOptions();
  ASSERT_GT(expected.size(), 10u) << FILESHELF_SQLITE_OPTIONS_FILE;
  EXPECT_EQ(options, expected)
      << "the program's SQLite was built with other options than "
      << FILESHELF_SQLITE_OPTIONS_FILE << " lists:\n"
      << pragma.out;
}

// Deleted and updated rows leave none of their bytes in fileshelf.db: a sync
// that drops a file and rewrites another's description, then an export
// that empties the table, must not leave the old password or description
// in free space for whoever copies the file.
TEST(Sqlite, FreedRowsAreWiped) {
  const std::string before =
      R"({"areas": [{"number": 1, "name": "Utilities"}], "files": [
        {"area": 1, "filename": "GONE.ZIP", "password": "PW-OF-A-GONE-FILE",
         "description": "DESCRIPTION-OF-A-GONE-FILE"},
        {"area": 1, "filename": "KEPT.ZIP", "password": "KEPT-PASSWORD",
         "description": "DESCRIPTION-BEFORE-THE-SYNC"}]})";
  const std::string after =
      R"({"areas": [{"number": 1, "name": "Utilities"}], "files": [
        {"area": 1, "filename": "KEPT.ZIP", "password": "KEPT-PASSWORD",
         "description": "description after the sync"}]})";
  const char* const gone[] = {"PW-OF-A-GONE-FILE", "DESCRIPTION-OF-A-GONE-FILE",
                              "DESCRIPTION-BEFORE-THE-SYNC"};

  const Outcome quick = runProgram({{"/q"}, nullptr, before});
  ASSERT_EQ(quick.status, 0) << quick.out << quick.err;
  // The words are in the file to begin with: the check below can fail.
  const std::string first = readFile(quick.folder, "fileshelf.db");
  for (const char* text : gone)
    ASSERT_NE(first.find(text), std::string::npos) << text;

  Invocation sync{{"/u"}, nullptr, after};
  sync.folder = quick.folder;
  const Outcome synced = runProgram(sync);
  ASSERT_EQ(synced.status, 0) << synced.out << synced.err;
  EXPECT_EQ(queryDatabase(quick.folder,
                          "select filename, password, description from files"),
            "KEPT.ZIP|KEPT-PASSWORD|description after the sync\n");
  const std::string file = readFile(quick.folder, "fileshelf.db");
  for (const char* text : gone)
    EXPECT_EQ(file.find(text), std::string::npos)
        << text << " is still in fileshelf.db after the sync";

  Invocation remove{{"/s", "delete from files"}};
  remove.folder = quick.folder;
  ASSERT_EQ(runProgram(remove).status, 0);
  EXPECT_EQ(readFile(quick.folder, "fileshelf.db").find("KEPT-PASSWORD"),
            std::string::npos)
      << "a deleted row's password is still in fileshelf.db";
}

// "select 1+1+...+1 as n" with `terms` ones: an expression tree as deep as
// its terms.
std::string sumOfOnes(int terms) {
  std::string sql = "select 1";
  for (int i = 1; i < terms; ++i) sql += "+1";
  return sql + " as n";
}

// SQLite's limit on the depth of an expression holds on every build: a
// query of 16 KB that nests 8,000 deep ends with an SQL error, where
// without the limit it would overflow the Windows programs' stack; the
// deepest expression the limit lets through still runs.
class ExpressionDepth : public ::testing::TestWithParam<Case> {};
TEST_P(ExpressionDepth, Run) { checkCase(GetParam()); }

const Case expressionDepthCases[] = {
    Case("DeepestAllowed", {"/s", sumOfOnes(1000)})
        .prints("                  n : 1000\n"),
    Case("SixteenKilobytesDeep", {"/s", sumOfOnes(8000)})
        .prints(closeLine())
        .errors("SQL error: Expression tree is too large (maximum depth "
                "1000)\n")
        .exits(1),
};
E2E_CASES(ExpressionDepth, expressionDepthCases);

// A result as the program must show it: column names and rows of texts,
// NULL as "NULL".
struct Rows {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
};

// "name|name\nvalue|value\n...": the header line, then one line per row.
Rows committedRows(const char* text) {
  Rows result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '|');)
      fields.push_back(cell);
    if (result.names.empty())
      result.names = fields;
    else
      result.rows.push_back(fields);
  }
  return result;
}

// The rows of `sql` from Debian's sqlite3 shell on the folder's
// fileshelf.db, read-only, in its ASCII mode (unit separator between
// values, record separator after each row, the header first). `error`
// receives the shell's complaint when it fails.
Rows shellRows(const std::string& folder, const char* sql, std::string& error) {
  writeFile(folder, "../shell.sql", std::string(sql) + ";\n");
  bool ok = false;
  const std::string out = runSqliteShell(
      folder,
      "-batch -bail -init /dev/null -readonly -ascii -header -nullvalue NULL "
      "fileshelf.db <../shell.sql 2>../shell.err",
      ok);
  Rows result;
  if (!ok) {
    error = readFile(folder, "../shell.err");
    if (error.empty()) error = "the shell failed";
    return result;
  }
  for (size_t at = 0, end; (end = out.find('\x1e', at)) != std::string::npos;
       at = end + 1) {
    std::vector<std::string> fields;
    const std::string record = out.substr(at, end - at);
    for (size_t from = 0;;) {
      const size_t bar = record.find('\x1f', from);
      fields.push_back(record.substr(from, bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (result.names.empty())
      result.names = fields;
    else
      result.rows.push_back(fields);
  }
  return result;
}

// What /s prints for `result`: each non-empty value as "%19s : %s".
std::string textOutput(const Rows& result) {
  std::string out;
  for (const auto& row : result.rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i].empty()) continue;
      char name[64];
      std::snprintf(name, sizeof name, "%19s", result.names[i].c_str());
      out += name + (" : " + row[i]) + "\n";
    }
  return out;
}

// What /s ... /w echoes for `result`: the names, then each row, each text
// followed by " | ".
std::string echoOutput(const Rows& result) {
  std::string out;
  for (const std::string& name : result.names) out += name + " | ";
  out += "\n";
  for (const auto& row : result.rows) {
    for (const std::string& value : row) out += value + " | ";
    out += "\n";
  }
  return out;
}

// The sqloutput.htm of `result`: one tag pair a line, CR LF line ends.
std::string pageOutput(const Rows& result) {
  std::string page = "<table><tr>\r\n";
  for (const std::string& name : result.names)
    page += "<td>" + name + "</td>\r\n";
  page += "</tr>\r\n";
  for (const auto& row : result.rows) {
    page += "<tr>\r\n";
    for (const std::string& value : row) page += "<td>" + value + "</td>\r\n";
    page += "</tr>\r\n";
  }
  return page + "</table>\r\n";
}

// What the operator's tables of the queries below are made of, made by the
// program itself through /s after /q has filled `files` from the demo
// catalogue: a full-text table (FTS5) over file names and descriptions, an
// FTS4 one over descriptions, and an R*Tree of size and day ranges.
const char* const operatorTables =
    "create virtual table files_fts using fts5(filename, description);"
    "insert into files_fts(rowid, filename, description)"
    " select fileid, filename, description from files;"
    "create virtual table files_fts4 using fts4(description);"
    "insert into files_fts4(docid, description)"
    " select fileid, description from files;"
    "create virtual table files_span using rtree_i32(id, minsize, maxsize,"
    " minday, maxday);"
    "insert into files_span select fileid, size, size,"
    " unixepoch(filedate) / 86400, unixepoch(filedate) / 86400 from files;";

// The folder of the database every query of the table reads: made once, by
// the program under test.
const std::string& operatorFolder() {
  static const std::string folder = [] {
    const Outcome quick = runProgram({{"/q"}, nullptr, demoCatalogue()});
    if (quick.status != 0) {
      ADD_FAILURE() << "/q on the demo catalogue:\n" << quick.out << quick.err;
      return std::string();
    }
    Invocation tables{{"/s", operatorTables}};
    tables.folder = quick.folder;
    const Outcome made = runProgram(tables);
    if (made.status != 0 || made.out != banner()) {
      ADD_FAILURE() << "the operator's tables:\n" << made.out << made.err;
      return std::string();
    }
    return quick.folder;
  }();
  return folder;
}

// One query of an operator. Its rows are the sqlite3 shell's on the same
// database, unless `committed` gives them (header line first, values
// joined by '|'): for what Debian's shell (3.40) lacks. Reals are rounded
// where the shell would print fewer digits than the program's SQLite.
struct OperatorQuery {
  const char* name;
  const char* sql;
  const char* committed = nullptr;
};

std::ostream& operator<<(std::ostream& out, const OperatorQuery& query) {
  return out << query.name;
}

const OperatorQuery operatorQueries[] = {
    {"FullTextMatch",
     "select rowid as fileid, filename from files_fts"
     " where files_fts match 'archiver OR viewer' order by rowid"},
    {"FullTextRankedByBm25",
     "select filename, round(bm25(files_fts), 6) as score,"
     " highlight(files_fts, 1, '[', ']') as found from files_fts"
     " where files_fts match 'shareware OR dos' order by score, filename"},
    {"FullTextPrefixAndColumn",
     "select filename from files_fts"
     " where files_fts match 'description: fido* OR filename: q*'"
     " order by filename"},
    {"FullTextFts4",
     "select docid, snippet(files_fts4, '<', '>', '...') as found"
     " from files_fts4 where description match 'collection' order by docid"},
    {"MathOverSize",
     "select filename, round(sqrt(size), 3) as root,"
     " round(log10(size), 5) as digits, floor(size / 1024.0) as kib,"
     " ceil(log2(size)) as bits from files where area = 1 order by fileid"},
    {"MedianAndPercentile",
     "select area, median(size) as median,"
     " round(percentile(size, 90), 1) as p90, percentile(size, 25) as p25"
     " from files group by area order by area",
     "area|median|p90|p25\n"
     "1|138728.5|400260.2|78035.5\n"
     "2|260112.0|3052382.2|144002.0\n"
     "3|411876.0|1419663.6|293710.0\n"
     "4|804776.0|1869211.4|361859.0\n"
     "5|371561.5|1502344.4|238427.5\n"},
    {"RtreeRange",
     "select f.filename, f.size, f.filedate from files_span s"
     " join files f on f.fileid = s.id"
     " where s.minsize >= 100000 and s.maxsize <= 500000"
     " and s.minday >= unixepoch('1993-01-01') / 86400"
     " and s.maxday < unixepoch('1995-01-01') / 86400 order by f.fileid"},
    {"DbstatSizes",
     "select name, sum(pgsize) as bytes, count(*) as pages from dbstat"
     " group by name order by name"},
    {"SoundexOfUploaders",
     "select soundex(uploader) as sound, count(*) as files,"
     " min(uploader) as first from files group by sound order by sound"},
    {"SoundsLike",
     "select filename, uploader from files"
     " where soundex(uploader) = soundex('Jon Smyth') order by fileid"},
    {"WindowRankAndRunningTotal",
     "select * from (select area, filename, size,"
     " rank() over (partition by area order by size desc) as place,"
     " sum(size) over (partition by area order by fileid) as running,"
     " lag(filename) over (order by fileid) as previous from files)"
     " where place <= 2 order by area, place"},
    {"JsonGroupArray",
     "select area, json_group_array(filename) as names,"
     " json_object('files', count(*), 'bytes', sum(size)) as totals"
     " from (select area, filename, size from files order by area, filename)"
     " group by area order by area"},
    {"IifFormatUnixepoch",
     "select filename, iif(size >= 1000000, 'large', 'small') as class,"
     " format('%-12s %,10d bytes', filename, size) as line,"
     " unixepoch(filedate || ' ' || filetime) as stamp"
     " from files where area = 3 order by fileid"},
    {"DoubleQuotedString",
     "select filename from files where uploader = \"Sysop\" order by fileid"},
    {"RealsAtFullPrecision",
     "select 0.1 + 0.2 as sum, 1e300 * 10 as big, 2.0 / 3 as third",
     "sum|big|third\n0.30000000000000004|1.0e+301|0.66666666666666663\n"},
};

class OperatorSql : public ::testing::TestWithParam<OperatorQuery> {};

// Each query through /s and through /s ... /w, against the same rows: the
// text lines, the echo and the page byte for byte.
TEST_P(OperatorSql, TextAndPageRows) {
  const OperatorQuery& query = GetParam();
  const std::string& folder = operatorFolder();
  ASSERT_FALSE(folder.empty());
  Rows expected;
  if (query.committed) {
    SKIP_UNLESS_PINNED();
    expected = committedRows(query.committed);
  } else {
    if (!haveSqliteShell()) GTEST_SKIP() << "no sqlite3 shell";
    std::string error;
    expected = shellRows(folder, query.sql, error);
    ASSERT_TRUE(error.empty()) << "the sqlite3 shell: " << error;
  }
  ASSERT_FALSE(expected.rows.empty()) << "every query of the table has rows";

  Invocation text{{"/s", query.sql}};
  text.folder = folder;
  const Outcome printed = runProgram(text);
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, banner() + textOutput(expected));

  Invocation html{{"/s", query.sql, "/w"}};
  html.folder = folder;
  const Outcome written = runProgram(html);
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.out, banner() + echoOutput(expected));
  EXPECT_EQ(readFile(folder, "sqloutput.htm"), pageOutput(expected));
}

INSTANTIATE_TEST_SUITE_P(All, OperatorSql, ::testing::ValuesIn(operatorQueries),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
