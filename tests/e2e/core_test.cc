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
    "  /v     Vacuum (Compact Empty Space) in fileshelf.db\n";

// The table as SQLite keeps it in sqlite_master: the statement without its
// semicolon.
const std::string filesTable =
    std::string(FILES_TABLE_SQL, sizeof FILES_TABLE_SQL - 2);

// A `files` table as /c makes it with two rows, and the standard indexes.
#define TWO_ROWS_SQL                                                          \
  FILES_TABLE_SQL                                                             \
  "INSERT INTO files (area,filename,description) VALUES "                    \
  "(1,'DOOM.ZIP','Doom shareware'),(2,'PKZ204G.EXE','');"
#define INDEXES_SQL                                                           \
  "CREATE INDEX fa ON files (filename,area);"                                 \
  "CREATE INDEX desc ON files (description);"

const char* const rowsQuery =
    "select fileid,area,filename,description from files order by fileid";
const char* const twoRows = "1|1|DOOM.ZIP|Doom shareware\n2|2|PKZ204G.EXE|\n";
const char* const objectsQuery =
    "select type,name,sql from sqlite_master where name <> 'sqlite_sequence' "
    "order by rowid";

std::string objects(bool withIndexes) {
  std::string rows = "table|files|" + filesTable + "\n";
  if (withIndexes)
    rows +=
        "index|fa|CREATE INDEX fa ON files (filename,area)\n"
        "index|desc|CREATE INDEX desc ON files (description)\n";
  return rows;
}

std::string steps(const std::string& middle) {
  return std::string(openLine()) + middle + closeLine();
}

const char* const usage = "Usage: FILESHELF /switch - Type /? or /h for Help\n";
const char* const queryUsage =
    "Usage: FILESHELF /s \"sql-statement\" [OPTIONALLY] /w\n";

class FrontEnd : public ::testing::TestWithParam<Case> {};
TEST_P(FrontEnd, Run) { checkCase(GetParam()); }

const Case frontEndCases[] = {
    {"NoArguments", {{}}, usage, "", 1, "select 1", "<no database>"},
    {"QuestionMarkHelp", {{"/?"}}, help, "", 0, "select 1", "<no database>"},
    {"HHelp", {{"/h"}}, help, "", 0},
    {"HelpIgnoresMore", {{"/h", "/c"}}, help, "", 0, "select 1",
     "<no database>"},
    {"UpperCaseSwitch", {{"/C"}}, usage, "", 1, "select 1", "<no database>"},
    {"SwitchWithMore", {{"/cc"}}, usage, "", 1, "select 1", "<no database>"},
    {"LetterWithoutSlash", {{"c"}}, usage, "", 1, "select 1", "<no database>"},
    {"EmptyArgument", {{""}}, usage, "", 1, "select 1", "<no database>"},
    {"UnknownSwitch", {{"/x"}}, usage, "", 1, "select 1", "<no database>"},
    {"BackslashSwitch", {{"\\c"}}, usage, "", 1, "select 1", "<no database>"},
    {"QueryWithoutStatement", {{"/s"}}, queryUsage, "", 1, "select 1",
     "<no database>"},
    {"QueryUpperCaseOption", {{"/s", "select 1", "/W"}}, queryUsage, "", 1, "select 1",
     "<no database>", "<absent>"},
    {"QuerySurplusArgument", {{"/s", "select 1", "/w", "x"}}, queryUsage, "", 1,
     "select 1", "<no database>", "<absent>"},
    {"QueryOtherOption", {{"/s", "select 1", "-w"}}, queryUsage, "", 1, "select 1",
     "<no database>", "<absent>"},
};
E2E_CASES(FrontEnd, frontEndCases);

class Maintenance : public ::testing::TestWithParam<Case> {};
TEST_P(Maintenance, Run) { checkCase(GetParam()); }

const Case maintenanceCases[] = {
    {"CreateInFreshFolder", {{"/c"}},
     steps("Create:  Successfully Created Files Table\n"), "", 0, objectsQuery,
     objects(false)},
    {"CreateIgnoresMoreArguments", {{"/c", "/i", "extra"}},
     steps("Create:  Successfully Created Files Table\n"), "", 0, objectsQuery,
     objects(false)},
    {"CreateAgainKeepsRows", {{"/c"}, TWO_ROWS_SQL},
     steps("Create:  Successfully Created Files Table\n"), "", 0, rowsQuery,
     twoRows},
    {"CreateKeepsTableWithOtherColumns",
     {{"/c"}, "CREATE TABLE files (x); INSERT INTO files VALUES ('kept');"},
     steps("Create:  Successfully Created Files Table\n"), "", 0,
     "select * from files", "kept\n"},
    {"IndexesCreated", {{"/i"}, TWO_ROWS_SQL},
     steps("Create:  Creating Standard Indexes on Files Table\n"
           "Create:  Successfully Created Standard Indexes on Files Table\n"),
     "", 0, objectsQuery, objects(true)},
    {"IndexesCreatedAgain", {{"/i"}, TWO_ROWS_SQL INDEXES_SQL},
     steps("Create:  Creating Standard Indexes on Files Table\n"
           "Create:  Successfully Created Standard Indexes on Files Table\n"),
     "", 0, objectsQuery, objects(true)},
    {"IndexesWithoutTable", {{"/i"}},
     steps("Create:  Creating Standard Indexes on Files Table\n"),
     "SQL error: no such table: main.files\n", 1, objectsQuery, ""},
    {"IndexesDropped", {{"/d"}, TWO_ROWS_SQL INDEXES_SQL},
     steps("Drop:    Successfully Dropped Standard Indexs on Files Table\n"), "",
     0, objectsQuery, objects(false)},
    {"IndexesDroppedWhenAbsent", {{"/d"}},
     steps("Drop:    Successfully Dropped Standard Indexs on Files Table\n"), "",
     0, objectsQuery, ""},
    {"ReindexEmpty", {{"/r"}},
     steps("ReIndex: ReIndexing fileshelf.db\n"
           "Done:    Successfully ReIndexed fileshelf.db\n"),
     "", 0, objectsQuery, ""},
    {"ReindexFilled", {{"/r"}, TWO_ROWS_SQL INDEXES_SQL},
     steps("ReIndex: ReIndexing fileshelf.db\n"
           "Done:    Successfully ReIndexed fileshelf.db\n"),
     "", 0, rowsQuery, twoRows},
    {"VacuumEmpty", {{"/v"}},
     steps("Vacuum:  Vacuumming fileshelf.db\n"
           "Done:    Successfully Vacuumed fileshelf.db\n"),
     "", 0, objectsQuery, ""},
    {"VacuumFilled", {{"/v"}, TWO_ROWS_SQL INDEXES_SQL},
     steps("Vacuum:  Vacuumming fileshelf.db\n"
           "Done:    Successfully Vacuumed fileshelf.db\n"),
     "", 0, rowsQuery, twoRows},
    {"AnalyzeEmpty", {{"/a"}},
     steps("Analyze: Analyze fileshelf.db\n"
           "Done:    Successfully Analyzed fileshelf.db\n"),
     "", 0, objectsQuery,
     "table|sqlite_stat1|CREATE TABLE sqlite_stat1(tbl,idx,stat)\n"},
    {"AnalyzeFilled", {{"/a"}, TWO_ROWS_SQL INDEXES_SQL},
     steps("Analyze: Analyze fileshelf.db\n"
           "Done:    Successfully Analyzed fileshelf.db\n"),
     "", 0, "select tbl, idx from sqlite_stat1 order by idx",
     "files|desc\nfiles|fa\n"},
    {"CannotOpen", {{"/c"}, nullptr, nullptr, unopenableDatabase},
     "Error: Can't open fileshelf.db \n", "", 1},
    {"NotADatabase", {{"/c"}, nullptr, nullptr, notADatabase},
     steps(""), "SQL error: file is not a database\n", 1},
    {"LockedCreate", {{"/c"}, "CREATE TABLE kept (x);", nullptr, {}, true},
     steps(""), "SQL error: database is locked\n", 1, objectsQuery,
     "table|kept|CREATE TABLE kept (x)\n"},
    {"LockedIndexes", {{"/i"}, TWO_ROWS_SQL, nullptr, {}, true},
     steps("Create:  Creating Standard Indexes on Files Table\n"),
     "SQL error: database is locked\n", 1, rowsQuery, twoRows},
    {"LockedVacuum", {{"/v"}, TWO_ROWS_SQL, nullptr, {}, true},
     steps("Vacuum:  Vacuumming fileshelf.db\n"),
     "SQL error: database is locked\n", 1, rowsQuery, twoRows},
    // /q stops at the table, before the server is asked anything: the
    // catalogue would connect, so a Connect line would show it.
    {"QuickStartStopsAtTable",
     {{"/q"}, nullptr, "{}", notADatabase},
     steps(""), "SQL error: file is not a database\n", 1},
};
E2E_CASES(Maintenance, maintenanceCases);

TEST(Maintenance, NotADatabaseIsLeftAsItWas) {
  const Outcome got = runProgram({{"/v"}, nullptr, nullptr, notADatabase});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(readFile(got.folder, "fileshelf.db"), std::string(4096, 'x'));
}

TEST(Maintenance, CreateThenIndexThenDrop) {
  Outcome got = runProgram({{"/c"}});
  ASSERT_EQ(got.status, 0);
  Invocation next{{"/i"}};
  next.folder = got.folder;
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder, objectsQuery), objects(true));
  next.args = {"/d"};
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder, objectsQuery), objects(false));
}

// What an operator sees with the sqlite3 shell after /c and /i: the table
// and the two indexes exactly as created (sqlite_sequence comes with
// AUTOINCREMENT).
TEST(Maintenance, SchemaAsTheShellShowsIt) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no sqlite3 shell";
  Outcome got = runProgram({{"/c"}});
  Invocation next{{"/i"}};
  next.folder = got.folder;
  got = runProgram(next);
  ASSERT_EQ(got.status, 0);
  const std::string command =
      "cd '" + got.folder + "' && sqlite3 fileshelf.db .schema";
  FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string schema;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, shell)) > 0;)
    schema.append(buffer, n);
  EXPECT_EQ(pclose(shell), 0);
  EXPECT_EQ(schema, filesTable +
                        ";\nCREATE TABLE sqlite_sequence(name,seq);\n"
                        "CREATE INDEX fa ON files (filename,area);\n"
                        "CREATE INDEX desc ON files (description);\n");
}

class Query : public ::testing::TestWithParam<Case> {};
TEST_P(Query, Run) { checkCase(GetParam()); }

#define VALUES_SQL                                                  \
  FILES_TABLE_SQL                                                   \
  "INSERT INTO files (area,filename,description,uploader) VALUES "  \
  "(1,'A.ZIP','first',NULL),(2,'B.ZIP','','Sysop');"

const Case queryCases[] = {
    {"TextRows",
     {{"/s", "select fileid,filename,description,uploader from files"},
      VALUES_SQL},
     "             fileid : 1\n"
     "           filename : A.ZIP\n"
     "        description : first\n"
     "           uploader : NULL\n"
     "             fileid : 2\n"
     "           filename : B.ZIP\n"
     "           uploader : Sysop\n",
     "", 0},
    {"TextLongColumnName",
     {{"/s", "select 1 as abcdefghijklmnopqrs, 2 as abcdefghijklmnopqr, "
             "3 as abcdefghijklmnopqrstuvwxyz"}},
     "abcdefghijklmnopqrs : 1\n"
     " abcdefghijklmnopqr : 2\n"
     "abcdefghijklmnopqrstuvwxyz : 3\n",
     "", 0},
    {"TextAllEmptyRowPrintsNothing", {{"/s", "select '' as a, '' as b"}}, "",
     "", 0},
    {"TextSeveralStatements",
     {{"/s", "select 1 as one; select 'x' as two, 'y' as three;"}},
     "                one : 1\n                two : x\n              three : "
     "y\n",
     "", 0},
    {"TextNoRows",
     {{"/s", "select * from files where 0"}, FILES_TABLE_SQL}, "", "", 0},
    {"TextOnlyChanges",
     {{"/s", "insert into files (filename) values ('C.ZIP');"
             "update files set area=7;delete from files where 0;"},
      FILES_TABLE_SQL},
     "", "", 0, "select area, filename from files", "7|C.ZIP\n"},
    {"TextEmptyStatement", {{"/s", ""}}, "", "", 0, "select count(*) from "
     "sqlite_master", "0\n"},
    {"TextStatementAsTyped",
     {{"/s", "  select 'a;b' as v  "}}, "                  v : a;b\n", "", 0},
    {"TextSecondStatementFails",
     {{"/s", "select 1 as n; select * from nowhere; select 2 as n"}},
     "                  n : 1\n" + std::string(closeLine()),
     "SQL error: no such table: nowhere\n", 1},
    {"TextNoDatabaseCreatesEmptyOne", {{"/s", "select * from files"}},
     closeLine(), "SQL error: no such table: files\n", 1,
     "select count(*) from sqlite_master", "0\n"},
    {"TextFirstStatementKeepsEffect",
     {{"/s", "create table t(x); insert into t values (1); bad sql"}},
     closeLine(), "SQL error: near \"bad\": syntax error\n", 1,
     "select x from t", "1\n"},
    {"TextLockedDatabase",
     {{"/s", "select * from files"}, TWO_ROWS_SQL, nullptr, {}, true},
     closeLine(), "SQL error: database is locked\n", 1, rowsQuery, twoRows},
    {"TextCannotOpen",
     {{"/s", "select 1"}, nullptr, nullptr, unopenableDatabase},
     "Error: Can't open fileshelf.db \n", "", 1},
    {"HtmlRows",
     {{"/s", "select fileid,filename,description,uploader from files", "/w"},
      VALUES_SQL},
     "fileid | filename | description | uploader | \n"
     "1 | A.ZIP | first | NULL | \n"
     "2 | B.ZIP |  | Sysop | \n",
     "", 0, nullptr, "",
     "<table><tr>\r\n<td>fileid</td>\r\n<td>filename</td>\r\n"
     "<td>description</td>\r\n<td>uploader</td>\r\n</tr>\r\n"
     "<tr>\r\n<td>1</td>\r\n<td>A.ZIP</td>\r\n<td>first</td>\r\n"
     "<td>NULL</td>\r\n</tr>\r\n"
     "<tr>\r\n<td>2</td>\r\n<td>B.ZIP</td>\r\n<td></td>\r\n"
     "<td>Sysop</td>\r\n</tr>\r\n</table>\r\n"},
    {"HtmlNoRows", {{"/s", "select 1 where 0", "/w"}}, "", "", 0, nullptr, "",
     "</table>\r\n"},
    {"HtmlEmptyStatement", {{"/s", "", "/w"}}, "", "", 0, nullptr, "",
     "</table>\r\n"},
    {"HtmlSeveralStatementsOneHeader",
     {{"/s", "select 1 as a, 2 as b; select 3 as c", "/w"}},
     "a | b | \n1 | 2 | \n3 | \n", "", 0, nullptr, "",
     "<table><tr>\r\n<td>a</td>\r\n<td>b</td>\r\n</tr>\r\n"
     "<tr>\r\n<td>1</td>\r\n<td>2</td>\r\n</tr>\r\n"
     "<tr>\r\n<td>3</td>\r\n</tr>\r\n</table>\r\n"},
    {"HtmlLineFeedsAndMarkupUnescaped",
     {{"/s", "select 'one\ntwo' as \"x\ny\", '<b>&amp;' as z, 'cr\r\nlf' as w",
       "/w"}},
     "x\ny | z | w | \none\ntwo | <b>&amp; | cr\r\nlf | \n", "", 0, nullptr, "",
     "<table><tr>\r\n<td>x\r\ny</td>\r\n<td>z</td>\r\n<td>w</td>\r\n</tr>\r\n"
     "<tr>\r\n<td>one\r\ntwo</td>\r\n<td><b>&amp;</td>\r\n"
     "<td>cr\r\r\nlf</td>\r\n</tr>\r\n</table>\r\n"},
    {"HtmlSecondStatementFails",
     {{"/s", "select 1 as n; select * from nowhere", "/w"}},
     "n | \n1 | \n" + std::string(closeLine()),
     "SQL error: no such table: nowhere\n", 1, nullptr, "",
     "<table><tr>\r\n<td>n</td>\r\n</tr>\r\n<tr>\r\n<td>1</td>\r\n</tr>\r\n"},
    {"HtmlFirstStatementFails", {{"/s", "select * from nowhere", "/w"}},
     closeLine(), "SQL error: no such table: nowhere\n", 1, nullptr, "", ""},
    {"HtmlCannotOpenDatabase",
     {{"/s", "select 1", "/w"}, nullptr, nullptr,
      [](const std::string& folder) {
        unopenableDatabase(folder);
        writeFile(folder, "sqloutput.htm", "old contents");
      }},
     "Error: Can't open fileshelf.db \n", "", 1, nullptr, "", ""},
    {"HtmlReplacesOldFile",
     {{"/s", "select 1 as n", "/w"}, nullptr, nullptr,
      [](const std::string& folder) {
        writeFile(folder, "sqloutput.htm", std::string(1000, 'o'));
      }},
     "n | \n1 | \n", "", 0, nullptr, "",
     "<table><tr>\r\n<td>n</td>\r\n</tr>\r\n<tr>\r\n<td>1</td>\r\n</tr>\r\n"
     "</table>\r\n"},
};
E2E_CASES(Query, queryCases);

// A nightly job logs both streams into one file ("> log 2>&1"): every
// error stands after the lines of the steps before it, and before the
// lines of the steps after it.
class OneLog : public ::testing::TestWithParam<Case> {};
TEST_P(OneLog, Run) { checkCase(GetParam()); }

Invocation logged(Invocation run) {
  run.oneLog = true;
  return run;
}

const Case oneLogCases[] = {
    {"IndexesWithoutTable", logged({{"/i"}}),
     std::string(openLine()) +
         "Create:  Creating Standard Indexes on Files Table\n"
         "SQL error: no such table: main.files\n" +
         closeLine(),
     "", 1},
    {"InsertsFailBetweenProgressAndResult",
     logged({{"/e"}, "CREATE TABLE files (x);",
             R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})"}),
     std::string(openLine()) + link + fullStart + progress(2, 0) +
         "SQL error: table files has no column named area\n"
         "SQL error: table files has no column named area\n" +
         report + hangup + closeLine(),
     "", 0, nullptr, "", nullptr, true},
    {"QueryFailsAfterItsRows",
     logged({{"/s", "select 1 as n; select * from nowhere"}}),
     "                  n : 1\n"
     "SQL error: no such table: nowhere\n" +
         std::string(closeLine()),
     "", 1},
};
E2E_CASES(OneLog, oneLogCases);

}  // namespace
}  // namespace e2e
