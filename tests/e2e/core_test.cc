// End-to-end cases for the front end, the catalogue maintenance steps and
// the query command: console text, exit status, the database afterwards
// and the bytes of sqloutput.htm.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

// What /? and /h must print after the banner. The comparison is byte for byte, so the column
// spacing counts too. The last switch takes two literals that the compiler joins into one line:
// its only line feed stands after "[seconds]".
const char* const help =
    "Switch   Purpose\n"
    "------   -------\n"
    "  /?     Show this Help Message\n"
    "  /a     Analyze (Optimize Indexing) fileshelf.db\n"
    "  /c     Create fileshelf.db & Files Table\n"
    "  /e     Export Wildcat! Files.dat to Files Table\n"
    "  /d     Drop filename, area, description Indexes\n"
    "  /i     Create filename, area, description Indexes\n"
    "  /q     Quick Start - Create DB, Export, Index & Analyze\n"
    "  /r     ReIndex fileshelf.db Tables\n"
    "  /s     SQL Query - /s \"sql-statement\" [OPTIONALLY] /w\n"
    "  /u     Update / Sync Wildcat! & Files Table\n"
    "  /v     Vacuum (Compact Empty Space) in fileshelf.db\n"
    "  /p     Publish fileshelf.db to the Copy Web Pages Read - /p \"path\" "
    "[seconds]\n";

// The table as SQLite keeps it in sqlite_master: the statement without its
// semicolon.
const std::string filesTable =
    std::string(FILES_TABLE_SQL, sizeof FILES_TABLE_SQL - 2);

// A `files` table as /c makes it with two rows, and the standard indexes.
#define TWO_ROWS_SQL                                      \
  FILES_TABLE_SQL                                         \
  "INSERT INTO files (area,filename,description) VALUES " \
  "(1,'DOOM.ZIP','Doom shareware'),(2,'PKZ204G.EXE','');"
// A string literal like FILES_TABLE_SQL, so that the two can be written side by side and joined
// into one setup script. SQLite keeps the text of these statements, and objects(true) spells them
// out: when /i runs over indexes laid in from here, both must agree to the last space, and in the
// order fa, desc.
#define INDEXES_SQL                           \
  "CREATE INDEX fa ON files (filename,area);" \
  "CREATE INDEX desc ON files (description);"

// The order by fixes the sequence of the rows whatever index or page order SQLite would read them
// in, so that a run that rearranges the file, such as /v, can be compared with the fixture.
const char* const rowsQuery =
    "select fileid,area,filename,description from files order by fileid";
// The rows of TWO_ROWS_SQL as rowsQuery returns them: values joined by bars, each row closed by a
// line feed. The fileid values 1 and 2 come from the autoincrement of a fresh table. The empty
// description of the second row leaves a bar at its end.
const char* const twoRows = "1|1|DOOM.ZIP|Doom shareware\n2|2|PKZ204G.EXE|\n";
// SQLite adds sqlite_sequence by itself with the first AUTOINCREMENT table, so it is left out and
// the expected rows name only what was asked for. Here rowid follows the order of creation: the
// table, then fa, then desc.
const char* const objectsQuery =
    "select type,name,sql from sqlite_master where name <> 'sqlite_sequence' "
    "order by rowid";

// Builds the rows that objectsQuery must return for a complete `files` table, alone or with both
// standard indexes. It reads filesTable, and the case tables call it while they are initialised at
// start-up, so filesTable must stay defined above them.
std::string objects(bool withIndexes) {
  std::string rows = "table|files|" + filesTable + "\n";
  // Rows in the order of creation. The statements stand without their semicolons, as sqlite_master
  // keeps them, although INDEXES_SQL has them.
  if (withIndexes)
    rows +=
        "index|fa|CREATE INDEX fa ON files (filename,area)\n"
        "index|desc|CREATE INDEX desc ON files (description)\n";
  return rows;
}

// Expected when the first argument is missing or matches no switch; the cases pair it with status
// 1. It goes to standard output, so standard error stays empty.
const char* const usage = "Usage: FILESHELF /switch - Type /? or /h for Help\n";
// Expected when /s is recognised but what follows it is not a statement with an optional /w. The
// cases keep it apart from `usage`, which would mean that the switch itself was not matched.
const char* const queryUsage =
    "Usage: FILESHELF /s \"sql-statement\" [OPTIONALLY] /w\n";

// A sqloutput.htm from an earlier run, which a run that writes no page
// must leave as it is.
void earlierPage(const std::string& folder) {
  // Plain text that no run of /s /w would produce, so that a rewritten page and one merely opened
  // and emptied both show up in the comparison.
  writeFile(folder, "sqloutput.htm", "earlier page");
}

// A run of /s whose further arguments have neither of its forms: the /s
// usage line, status 1, and neither a database nor a page made.
Case queryRefused(const char* name, std::vector<std::string> args) {
  // The setters return a reference to the temporary Case, so the helper must return by value: the
  // copy is made before the temporary ends with the statement. No setup is given, because a
  // fixture database would defeat the check that the run made none.
  return Case(name, std::move(args))
      .prints(queryUsage)
      .exits(1)
      .noDatabase()
      .noPage();
}

// The same with rows and an earlier page in the folder: the statement of
// `args`, which deletes the rows, does not run, and both are left as they
// were.
Case queryRefusedKeeps(const char* name, std::vector<std::string> args) {
  // The folder holds a database here, so noDatabase() cannot be used; unchanged rows show instead
  // that the statement did not run. The page is checked separately, because a run could leave the
  // rows alone and still have emptied sqloutput.htm.
  return Case(name, std::move(args))
      .setup(TWO_ROWS_SQL)
      .prepare(earlierPage)
      .prints(queryUsage)
      .exits(1)
      .rows(rowsQuery, twoRows)
      .page("earlier page");
}

// Each row of the table becomes a test of its own, All/FrontEnd.Run/NoArguments for the first. A
// new case is therefore a new row and needs no new test body.
class FrontEnd : public ::testing::TestWithParam<Case> {};
// checkCase uses EXPECT and not ASSERT, so one failing run reports its console text, status,
// database and page together.
TEST_P(FrontEnd, Run) { checkCase(GetParam()); }

// A case checks only what it sets: without noDatabase() or rows() the database goes unexamined, as
// in HHelp, while a forgotten exits() still demands status 0. HelpIgnoresMore shows that the first
// argument decides: /c after /h creates nothing.
const Case frontEndCases[] = {
    Case("NoArguments", {}).prints(usage).exits(1).noDatabase(),
    Case("QuestionMarkHelp", {"/?"}).prints(help).noDatabase(),
    Case("HHelp", {"/h"}).prints(help),
    Case("HelpIgnoresMore", {"/h", "/c"}).prints(help).noDatabase(),
    // An argument that matches no switch is a failure, and nothing is
    // opened: a scheduled task with a typing error must not end 0.
    Case("UpperCaseSwitch", {"/C"}).prints(usage).exits(1).noDatabase(),
    Case("UpperCaseSync", {"/U"})
        .catalogue("{}")
        .prints(usage)
        .exits(1)
        .noDatabase(),
    Case("DashSync", {"-u"}).prints(usage).exits(1).noDatabase(),
    Case("SwitchWithMore", {"/cc"}).prints(usage).exits(1).noDatabase(),
    Case("LetterWithoutSlash", {"c"}).prints(usage).exits(1).noDatabase(),
    Case("EmptyArgument", {""}).prints(usage).exits(1).noDatabase(),
    Case("UnknownSwitch", {"/x"}).prints(usage).exits(1).noDatabase(),
    Case("BackslashSwitch", {"\\c"}).prints(usage).exits(1).noDatabase(),
    Case("VersionOption", {"--version"}).prints(usage).exits(1).noDatabase(),
    // The switches that take further arguments are matched whole too: a
    // mistyped /s runs no query and writes no page, a mistyped /p
    // publishes nothing.
    Case("QuerySwitchWithMore", {"/sx", "select 1"})
        .prints(usage)
        .exits(1)
        .noDatabase(),
    Case("QueryUpperCaseSwitch", {"/S", "select 1", "/w"})
        .prints(usage)
        .exits(1)
        .noDatabase()
        .noPage(),
    Case("PublishUpperCaseSwitch", {"/P", "copy.db"})
        .prints(usage)
        .exits(1)
        .noDatabase(),
    // With a database in the folder, it is left as it was.
    Case("UnknownSwitchLeavesDatabase", {"/X"})
        .setup(TWO_ROWS_SQL)
        .prints(usage)
        .exits(1)
        .rows(rowsQuery, twoRows),
    Case("QueryWithoutStatement", {"/s"})
        .prints(queryUsage)
        .exits(1)
        .noDatabase(),
    queryRefused("QueryUpperCaseOption", {"/s", "select 1", "/W"}),
    queryRefused("QuerySurplusArgument", {"/s", "select 1", "/w", "x"}),
    // The option is compared whole: a longer or shorter word, or /w once
    // more after it, is no /w.
    queryRefused("QueryLongerOption", {"/s", "select 1", "/wx"}),
    queryRefused("QueryOptionWithSlashAfter", {"/s", "select 1", "/w/"}),
    queryRefused("QueryOptionCutShort", {"/s", "select 1", "/"}),
    queryRefused("QueryEmptyOption", {"/s", "select 1", ""}),
    queryRefused("QueryOptionTwice", {"/s", "select 1", "/w", "/w"}),
    queryRefused("QueryOtherOption", {"/s", "select 1", "-w"}),
    queryRefused("QueryTrailingWord", {"/s", "select 1", "x"}),
    // No statement runs and an earlier page keeps its bytes.
    Case("QueryUpperCaseOptionRunsNothing",
         {"/s", "create table t(x); delete from files", "/W"})
        .setup(TWO_ROWS_SQL)
        .prepare(earlierPage)
        .prints(queryUsage)
        .exits(1)
        .rows("select (select count(*) from sqlite_master where name = 't'),"
              "(select count(*) from files)",
              "0|2\n")
        .page("earlier page"),
    queryRefusedKeeps("QueryLongerOptionRunsNothing",
                      {"/s", "delete from files", "/wx"}),
    queryRefusedKeeps("QuerySurplusArgumentRunsNothing",
                      {"/s", "delete from files", "/w", "x"}),
};
// The name of a case becomes part of the test name, so within one table it must be unique and
// consist of letters, digits and underscores; googletest stops at start-up otherwise.
E2E_CASES(FrontEnd, frontEndCases);

// The whole console of each maintenance step that succeeds.
const std::string created =
    steps("Create:  Successfully Created Files Table\n");
// The first line is printed before the work and the second after it succeeded. A run that fails in
// between shows the first line alone, as IndexesWithoutTable and LockedIndexes expect. The same
// two lines open quickStartEnd in cases.h, so a change of wording belongs in both places.
const std::string indexed = steps(
    "Create:  Creating Standard Indexes on Files Table\n"
    "Create:  Successfully Created Standard Indexes on Files Table\n");
// One line, printed after the work, with none to announce it. It is the same whether there were
// indexes to drop or not: IndexesDroppedWhenAbsent expects it from a folder that had no database.
const std::string dropped =
    steps("Drop:    Successfully Dropped Standard Indexs on Files Table\n");
// An announcing line and a Done line. ReindexEmpty expects both even where the database holds no
// table at all.
const std::string reindexed = steps(
    "ReIndex: ReIndexing fileshelf.db\n"
    "Done:    Successfully ReIndexed fileshelf.db\n");
// LockedVacuum expects the first of these lines without the second, since Done is printed only on
// success. Both lines also end quickStartEnd in cases.h.
const std::string vacuumed = steps(
    "Vacuum:  Vacuumming fileshelf.db\n"
    "Done:    Successfully Vacuumed fileshelf.db\n");
// These lines stand in quickStartEnd in cases.h too, between the index lines and the vacuum lines.
const std::string analyzed = steps(
    "Analyze: Analyze fileshelf.db\n"
    "Done:    Successfully Analyzed fileshelf.db\n");

// Instantiated cases run in the suite All/Maintenance, so the plain tests below can use the name
// Maintenance without googletest seeing two fixture classes in one suite.
class Maintenance : public ::testing::TestWithParam<Case> {};
TEST_P(Maintenance, Run) { checkCase(GetParam()); }

// The strings above are built at start-up in the order of their definitions and copied into these
// cases, so they must stay above this table. CannotOpen expects neither an Open nor a Close line,
// but NotADatabase expects both: SQLite does not read the file when it opens it, so the error
// first comes with a statement. AnalyzeFilled expects one sqlite_stat1 row for each index, desc
// before fa because of its order by.
const Case maintenanceCases[] = {
    Case("CreateInFreshFolder", {"/c"})
        .prints(created)
        .rows(objectsQuery, objects(false)),
    Case("CreateIgnoresMoreArguments", {"/c", "/i", "extra"})
        .prints(created)
        .rows(objectsQuery, objects(false)),
    Case("CreateAgainKeepsRows", {"/c"})
        .setup(TWO_ROWS_SQL)
        .prints(created)
        .rows(rowsQuery, twoRows),
    Case("CreateKeepsTableWithOtherColumns", {"/c"})
        .setup("CREATE TABLE files (x); INSERT INTO files VALUES ('kept');")
        .prints(created)
        .rows("select * from files", "kept\n"),
    Case("IndexesCreated", {"/i"})
        .setup(TWO_ROWS_SQL)
        .prints(indexed)
        .rows(objectsQuery, objects(true)),
    Case("IndexesCreatedAgain", {"/i"})
        .setup(TWO_ROWS_SQL INDEXES_SQL)
        .prints(indexed)
        .rows(objectsQuery, objects(true)),
    Case("IndexesWithoutTable", {"/i"})
        .prints(steps("Create:  Creating Standard Indexes on Files Table\n"))
        .errors("SQL error: no such table: main.files\n")
        .exits(1)
        .rows(objectsQuery, ""),
    Case("IndexesDropped", {"/d"})
        .setup(TWO_ROWS_SQL INDEXES_SQL)
        .prints(dropped)
        .rows(objectsQuery, objects(false)),
    Case("IndexesDroppedWhenAbsent", {"/d"})
        .prints(dropped)
        .rows(objectsQuery, ""),
    Case("ReindexEmpty", {"/r"}).prints(reindexed).rows(objectsQuery, ""),
    Case("ReindexFilled", {"/r"})
        .setup(TWO_ROWS_SQL INDEXES_SQL)
        .prints(reindexed)
        .rows(rowsQuery, twoRows),
    Case("VacuumEmpty", {"/v"}).prints(vacuumed).rows(objectsQuery, ""),
    Case("VacuumFilled", {"/v"})
        .setup(TWO_ROWS_SQL INDEXES_SQL)
        .prints(vacuumed)
        .rows(rowsQuery, twoRows),
    Case("AnalyzeEmpty", {"/a"})
        .prints(analyzed)
        .rows(objectsQuery,
              "table|sqlite_stat1|CREATE TABLE sqlite_stat1(tbl,idx,stat)\n"),
    Case("AnalyzeFilled", {"/a"})
        .setup(TWO_ROWS_SQL INDEXES_SQL)
        .prints(analyzed)
        .rows("select tbl, idx from sqlite_stat1 order by idx",
              "files|desc\nfiles|fa\n"),
    Case("CannotOpen", {"/c"})
        .prepare(unopenableDatabase)
        .prints("Error: Can't open fileshelf.db \n")
        .exits(1),
    Case("NotADatabase", {"/c"})
        .prepare(notADatabase)
        .prints(steps(""))
        .errors("SQL error: file is not a database\n")
        .exits(1),
    Case("LockedCreate", {"/c"})
        .setup("CREATE TABLE kept (x);")
        .locked()
        .prints(steps(""))
        .errors("SQL error: database is locked\n")
        .exits(1)
        .rows(objectsQuery, "table|kept|CREATE TABLE kept (x)\n"),
    Case("LockedIndexes", {"/i"})
        .setup(TWO_ROWS_SQL)
        .locked()
        .prints(steps("Create:  Creating Standard Indexes on Files Table\n"))
        .errors("SQL error: database is locked\n")
        .exits(1)
        .rows(rowsQuery, twoRows),
    Case("LockedVacuum", {"/v"})
        .setup(TWO_ROWS_SQL)
        .locked()
        .prints(steps("Vacuum:  Vacuumming fileshelf.db\n"))
        .errors("SQL error: database is locked\n")
        .exits(1)
        .rows(rowsQuery, twoRows),
    // /q stops at the table, before the server is asked anything: the
    // catalogue would connect, so a Connect line would show it.
    Case("QuickStartStopsAtTable", {"/q"})
        .catalogue("{}")
        .prepare(notADatabase)
        .prints(steps(""))
        .errors("SQL error: file is not a database\n")
        .exits(1),
};
E2E_CASES(Maintenance, maintenanceCases);

// Compares the raw bytes of the file, since a file that is not a database has no rows to query.
// The step is /v, which on success rewrites the whole database file.
TEST(Maintenance, NotADatabaseIsLeftAsItWas) {
  Invocation vacuum{{"/v"}};
  vacuum.prepare = notADatabase;
  const Outcome got = runProgram(vacuum);
  EXPECT_EQ(got.status, 1);
  // The size and the letter must match what the notADatabase fixture writes; a change there has to
  // be repeated here.
  EXPECT_EQ(readFile(got.folder, "fileshelf.db"), std::string(4096, 'x'));
}

// Chains three runs in one folder, so that /i works on a table made by /c, and /d on indexes made
// by /i, where the table cases lay these in with fixture SQL.
TEST(Maintenance, CreateThenIndexThenDrop) {
  Outcome got = runProgram({{"/c"}});
  // ASSERT ends the test here, because the later runs build on what this one left in the folder.
  ASSERT_EQ(got.status, 0);
  Invocation next{{"/i"}};
  // Without this the second run would get a fresh folder and /i would fail for want of a table.
  next.folder = got.folder;
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder, objectsQuery), objects(true));
  // Only the switch changes; `next` still names the folder of the first run.
  next.args = {"/d"};
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder, objectsQuery), objects(false));
}

// What an operator sees with the sqlite3 shell after /c and /i: the table
// and the two indexes exactly as created (sqlite_sequence comes with
// AUTOINCREMENT).
TEST(Maintenance, SchemaAsTheShellShowsIt) {
  // Where the shell is not installed the test is reported as skipped and returns here, neither
  // passed nor failed.
  if (!haveSqliteShell()) GTEST_SKIP() << "no sqlite3 shell";
  Outcome got = runProgram({{"/c"}});
  // The status of /c needs no check of its own: without the table /i ends with status 1, and the
  // assertion after it stops the test.
  Invocation next{{"/i"}};
  next.folder = got.folder;
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  // Starts false, so the check below passes only if runSqliteShell reports success through it.
  bool ok = false;
  const std::string schema =
      runSqliteShell(got.folder, "fileshelf.db .schema", ok);
  EXPECT_TRUE(ok);
  // The shell closes each statement with a semicolon and a line feed. filesTable was cut before
  // its semicolon, so the next literal begins by supplying one.
  EXPECT_EQ(schema, filesTable +
                        ";\nCREATE TABLE sqlite_sequence(name,seq);\n"
                        "CREATE INDEX fa ON files (filename,area);\n"
                        "CREATE INDEX desc ON files (description);\n");
}

// In the text form each value has its own line, the column name set right in 19 places: "fileid"
// gets 13 spaces before it, a name of 19 letters none, and a longer one is printed whole. An empty
// value prints no line, NULL prints the word. A successful /s prints neither an Open nor a Close
// line; one that fails on a statement prints the Close line.
class Query : public ::testing::TestWithParam<Case> {};
TEST_P(Query, Run) { checkCase(GetParam()); }

// Holds one NULL (the uploader of A.ZIP) and one empty text (the description of B.ZIP), which the
// two output forms treat differently: the text form drops the empty value, the page keeps it as an
// empty cell.
#define VALUES_SQL                                                 \
  FILES_TABLE_SQL                                                  \
  "INSERT INTO files (area,filename,description,uploader) VALUES " \
  "(1,'A.ZIP','first',NULL),(2,'B.ZIP','','Sysop');"

// With /w the page gets its header with the first row and only once, even if a later statement has
// other columns; without rows it is just the closing tag. Each line feed becomes a carriage return
// and line feed, also inside values, so "cr\r\nlf" turns into "cr\r\r\nlf". Values are not
// escaped. After a failed statement the page ends with the last row written, without the closing
// tag.
const Case queryCases[] = {
    Case("TextRows",
         {"/s", "select fileid,filename,description,uploader from files"})
        .setup(VALUES_SQL)
        .prints("             fileid : 1\n"
                "           filename : A.ZIP\n"
                "        description : first\n"
                "           uploader : NULL\n"
                "             fileid : 2\n"
                "           filename : B.ZIP\n"
                "           uploader : Sysop\n"),
    Case("TextLongColumnName",
         {"/s",
          "select 1 as abcdefghijklmnopqrs, 2 as abcdefghijklmnopqr, "
          "3 as abcdefghijklmnopqrstuvwxyz"})
        .prints("abcdefghijklmnopqrs : 1\n"
                " abcdefghijklmnopqr : 2\n"
                "abcdefghijklmnopqrstuvwxyz : 3\n"),
    Case("TextAllEmptyRowPrintsNothing", {"/s", "select '' as a, '' as b"}),
    Case("TextSeveralStatements",
         {"/s", "select 1 as one; select 'x' as two, 'y' as three;"})
        .prints("                one : 1\n"
                "                two : x\n"
                "              three : y\n"),
    Case("TextNoRows", {"/s", "select * from files where 0"})
        .setup(FILES_TABLE_SQL),
    Case("TextOnlyChanges",
         {"/s",
          "insert into files (filename) values ('C.ZIP');"
          "update files set area=7;delete from files where 0;"})
        .setup(FILES_TABLE_SQL)
        .rows("select area, filename from files", "7|C.ZIP\n"),
    Case("TextEmptyStatement", {"/s", ""})
        .rows("select count(*) from sqlite_master", "0\n"),
    Case("TextStatementAsTyped", {"/s", "  select 'a;b' as v  "})
        .prints("                  v : a;b\n"),
    Case("TextSecondStatementFails",
         {"/s", "select 1 as n; select * from nowhere; select 2 as n"})
        .prints("                  n : 1\n" + std::string(closeLine()))
        .errors("SQL error: no such table: nowhere\n")
        .exits(1),
    Case("TextNoDatabaseCreatesEmptyOne", {"/s", "select * from files"})
        .prints(closeLine())
        .errors("SQL error: no such table: files\n")
        .exits(1)
        .rows("select count(*) from sqlite_master", "0\n"),
    Case("TextFirstStatementKeepsEffect",
         {"/s", "create table t(x); insert into t values (1); bad sql"})
        .prints(closeLine())
        .errors("SQL error: near \"bad\": syntax error\n")
        .exits(1)
        .rows("select x from t", "1\n"),
    Case("TextLockedDatabase", {"/s", "select * from files"})
        .setup(TWO_ROWS_SQL)
        .locked()
        .prints(closeLine())
        .errors("SQL error: database is locked\n")
        .exits(1)
        .rows(rowsQuery, twoRows),
    Case("TextCannotOpen", {"/s", "select 1"})
        .prepare(unopenableDatabase)
        .prints("Error: Can't open fileshelf.db \n")
        .exits(1),
    Case("HtmlRows",
         {"/s", "select fileid,filename,description,uploader from files", "/w"})
        .setup(VALUES_SQL)
        .prints("fileid | filename | description | uploader | \n"
                "1 | A.ZIP | first | NULL | \n"
                "2 | B.ZIP |  | Sysop | \n")
        .page("<table><tr>\r\n<td>fileid</td>\r\n<td>filename</td>\r\n"
              "<td>description</td>\r\n<td>uploader</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>1</td>\r\n<td>A.ZIP</td>\r\n<td>first</td>\r\n"
              "<td>NULL</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>2</td>\r\n<td>B.ZIP</td>\r\n<td></td>\r\n"
              "<td>Sysop</td>\r\n</tr>\r\n</table>\r\n"),
    Case("HtmlNoRows", {"/s", "select 1 where 0", "/w"}).page("</table>\r\n"),
    Case("HtmlEmptyStatement", {"/s", "", "/w"}).page("</table>\r\n"),
    Case("HtmlSeveralStatementsOneHeader",
         {"/s", "select 1 as a, 2 as b; select 3 as c", "/w"})
        .prints("a | b | \n1 | 2 | \n3 | \n")
        .page("<table><tr>\r\n<td>a</td>\r\n<td>b</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>1</td>\r\n<td>2</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>3</td>\r\n</tr>\r\n</table>\r\n"),
    Case("HtmlLineFeedsAndMarkupUnescaped",
         {"/s",
          "select 'one\ntwo' as \"x\ny\", '<b>&amp;' as z, 'cr\r\nlf' as w",
          "/w"})
        .prints("x\ny | z | w | \none\ntwo | <b>&amp; | cr\r\nlf | \n")
        .page("<table><tr>\r\n<td>x\r\ny</td>\r\n<td>z</td>\r\n<td>w</td>\r\n"
              "</tr>\r\n<tr>\r\n<td>one\r\ntwo</td>\r\n<td><b>&amp;</td>\r\n"
              "<td>cr\r\r\nlf</td>\r\n</tr>\r\n</table>\r\n"),
    Case("HtmlSecondStatementFails",
         {"/s", "select 1 as n; select * from nowhere", "/w"})
        .prints("n | \n1 | \n" + std::string(closeLine()))
        .errors("SQL error: no such table: nowhere\n")
        .exits(1)
        .page("<table><tr>\r\n<td>n</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>1</td>\r\n</tr>\r\n"),
    Case("HtmlFirstStatementFails", {"/s", "select * from nowhere", "/w"})
        .prints(closeLine())
        .errors("SQL error: no such table: nowhere\n")
        .exits(1)
        .page(""),
    Case("HtmlCannotOpenDatabase", {"/s", "select 1", "/w"})
        .prepare([](const std::string& folder) {
          // prepare() takes a single function, so a case that needs two fixtures calls both from a
          // lambda.
          unopenableDatabase(folder);
          // The case expects an empty page afterwards: with /w the earlier contents go even when
          // the database cannot be opened.
          writeFile(folder, "sqloutput.htm", "old contents");
        })
        .prints("Error: Can't open fileshelf.db \n")
        .exits(1)
        .page(""),
    Case("HtmlReplacesOldFile", {"/s", "select 1 as n", "/w"})
        .prepare([](const std::string& folder) {
          // Longer than the new page, which has 67 bytes. If the run wrote over the old file
          // without cutting it, the remaining 933 letters would show in the comparison.
          writeFile(folder, "sqloutput.htm", std::string(1000, 'o'));
        })
        .prints("n | \n1 | \n")
        .page("<table><tr>\r\n<td>n</td>\r\n</tr>\r\n"
              "<tr>\r\n<td>1</td>\r\n</tr>\r\n</table>\r\n"),
};
E2E_CASES(Query, queryCases);

// A nightly job logs both streams into one file ("> log 2>&1"): every
// error stands after the lines of the steps before it, and before the
// lines of the steps after it.
class OneLog : public ::testing::TestWithParam<Case> {};
// With logged() the expected text of both streams goes into prints(). errors() stays unset, so
// checkCase also demands that nothing arrives on a separate standard error.
TEST_P(OneLog, Run) { checkCase(GetParam()); }

// Standard output into a file is buffered, so this order holds only if it is flushed before an
// error is written. In the /e case progress(2, 0) ends in "0" without a line feed: the first error
// follows on that line, and the line feed that begins unwrittenLine leaves a blank line after the
// second. Two records fail, hence two errors and a count of 2.
const Case oneLogCases[] = {
    Case("IndexesWithoutTable", {"/i"})
        .logged()
        .prints(std::string(openLine()) +
                "Create:  Creating Standard Indexes on Files Table\n"
                "SQL error: no such table: main.files\n" +
                closeLine())
        .exits(1),
    Case("InsertsFailBetweenProgressAndResult", {"/e"})
        .setup("CREATE TABLE files (x);")
        .catalogue(
            R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})")
        .logged()
        .prints(std::string(openLine()) + link + fullStart + progress(2, 0) +
                "SQL error: table files has no column named area\n"
                "SQL error: table files has no column named area\n" +
                unwrittenLine(2, Unwritten::Export) + report + hangup +
                closeLine())
        .exits(1)
        .timingMasked(),
    Case("QueryFailsAfterItsRows",
         {"/s", "select 1 as n; select * from nowhere"})
        .logged()
        .prints("                  n : 1\n"
                "SQL error: no such table: nowhere\n" +
                std::string(closeLine()))
        .exits(1),
};
// Names need to be unique only within their own table: IndexesWithoutTable also stands in
// maintenanceCases.
E2E_CASES(OneLog, oneLogCases);

// The harness's account of a database that differs: the rows that differ,
// each once, with its number; the rows they have in common go unnamed,
// even when a row missing or added in the middle shifts the rest.
TEST(RowDifference, NamesOnlyTheRowsThatDiffer) {
  // Rows are numbered from 1 separately on each side. In MissingInTheMiddle only expected row 2 is
  // named, although 3|C and 4|D have moved up in the result. In SameRowsOtherOrder 2|B counts as
  // common, so 1|A is reported twice: as expected row 1 and as result row 2.
  static const struct {
    const char* label;
    const char* expected;
    const char* got;
    // Empty when both sides agree, which is what checkCase tests for. A last row without a line
    // feed is marked, so "<no database>" reads as one such row and noDatabase() needs no path of
    // its own.
    const char* difference;
  } cases[] = {
      {"Equal", "1|A\n2|B\n", "1|A\n2|B\n", ""},
      {"BothEmpty", "", "", ""},
      {"OneValueChanged", "1|A\n2|B\n3|C\n", "1|A\n2|X\n3|C\n",
       "expected row 2, not in the result: 2|B\n"
       "result row 2, not expected: 2|X\n"},
      {"MissingInTheMiddle", "1|A\n2|B\n3|C\n4|D\n", "1|A\n3|C\n4|D\n",
       "expected row 2, not in the result: 2|B\n"},
      {"AddedAtTheStart", "2|B\n3|C\n", "1|A\n2|B\n3|C\n",
       "result row 1, not expected: 1|A\n"},
      {"NoRowsAtAll", "1|A\n", "", "expected row 1, not in the result: 1|A\n"},
      {"NoDatabase", "1|A\n", "<no database>",
       "expected row 1, not in the result: 1|A\n"
       "result row 1, not expected: <no database> <no line end>\n"},
      {"OnlyTheLastLineEnd", "1|A\n", "1|A",
       "expected row 1, not in the result: 1|A\n"
       "result row 1, not expected: 1|A <no line end>\n"},
      {"SameRowsOtherOrder", "1|A\n2|B\n", "2|B\n1|A\n",
       "expected row 1, not in the result: 1|A\n"
       "result row 2, not expected: 1|A\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rowDifference(c.expected, c.got), c.difference) << c.label;
}

}  // namespace
}  // namespace e2e
