// End-to-end cases for the main job: /e, /q and /u against the stand-in
// client library, with its catalogue given as JSON. Runtime and rate
// figures are masked where the clock is not under the test's control.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"
#include "standin/records.h"
#include "wildcat/wcsrv2.h"

namespace e2e {
namespace {

// /q in a fresh folder: table, export, then indexes, statistics, vacuum.
// `afterWalk` as in fullRun.
std::string quickStartRun(int total, const std::string& afterWalk = "") {
  return std::string(openLine()) +
         "Create:  Successfully Created Files Table\n" + link + fullStart +
         progress(total, 0) + afterWalk + report + hangup + quickStartEnd +
         closeLine();
}

std::string generated(int count, const char* extra = "") {
  return "{\"generate\": {\"count\": " + std::to_string(count) + "}" + extra +
         "}";
}

// Three files in two areas, with a quote, an SQL-looking text and a long
// description.
const char* const threeFiles = R"({
  "areas": [{"number": 1, "name": "Utilities"}, {"number": 2, "name": "Games"}],
  "files": [
    {"area": 1, "filename": "PKZ204G.EXE", "description": "PKZIP 2.04g   ",
     "password": "", "size": 202574, "filedatetime": 125962794000000000,
     "lastaccesseddatetime": 134424078720000000, "neveroverwrite": 1,
     "downloads": 42, "cost": 0, "uploader": "Sysop", "privateid": 0,
     "storedpath": "C:\\WILDCAT\\FILES\\UTIL\\", "haslongdescription": 1,
     "longdescription": ["PKWARE's archiver", "Shareware"]},
    {"area": 2, "filename": "DOOM19S.ZIP",
     "description": "It's Doom'); DROP TABLE files; --", "size": 2394249,
     "filedatetime": 0, "lastaccesseddatetime": 0, "downloads": -3,
     "cost": -1, "uploader": "id's fan", "privateid": 7},
    {"area": 3, "filename": "ORPHAN.TXT", "description": "%s%n%x"}
  ]
})";

const std::string threeFilesRows =
    "1|Utilities|PKZ204G.EXE|PKZIP 2.04g|PKWARE's archiver" +
    std::string(63, ' ') +
    "Shareware||0|202574|2000-02-29|2026-12-22|06:30:00|10:11:12|Sysop|Yes|"
    "No|No|No|No|No|No|42|0|Yes|C:\\WILDCAT\\FILES\\UTIL\\|0\n"
    "2|Games|DOOM19S.ZIP|It's Doom'); DROP TABLE files; --||"
    "|7|2394249|1601-01-01|1601-01-01|00:00:00|00:00:00|id's fan|No|No|No|No|"
    "No|No|No|-3|-1|No||0\n"
    "3||ORPHAN.TXT|%s%n%x|||0|0|1601-01-01|1601-01-01|00:00:00|00:00:00||No|"
    "No|No|No|No|No|No|0|0|No||0\n";

class Export : public ::testing::TestWithParam<Case> {};
TEST_P(Export, Run) { checkCase(GetParam()); }

const Case exportCases[] = {
    Case("FullThreeFiles", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(threeFiles)
        .prints(fullRun(3, 0))
        .rows(valuesAndMarkQuery, threeFilesRows)
        .timingMasked(),
    Case("FullReplacesOldRows", {"/e"})
        .setup(FILES_TABLE_SQL "INSERT INTO files (filename) VALUES ('OLD');")
        .catalogue(threeFiles)
        .prints(fullRun(3, 0))
        .rows("select count(*) from files where filename='OLD'", "0\n")
        .timingMasked(),
    // The export compacts the file after it empties the table: the pages
    // of the old rows are given back, none is left free.
    Case("FullGivesTheOldRowsPagesBack", {"/e"})
        .setup(FILES_TABLE_SQL
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 300) INSERT INTO files (filename, description) "
               "SELECT 'OLD' || i, printf('%.1000c', 'x') FROM n;")
        .catalogue(threeFiles)
        .prints(fullRun(3, 0))
        .rows("pragma freelist_count", "0\n")
        .timingMasked(),
    Case("QuickStartInFreshFolder", {"/q"})
        .catalogue(threeFiles)
        .prints(quickStartRun(3))
        .rows(valuesAndMarkQuery, threeFilesRows)
        .timingMasked(),
    Case("QuickStartIndexesAndStatistics", {"/q"})
        .catalogue(threeFiles)
        .prints(quickStartRun(3))
        .rows("select name from sqlite_master where type='index' order by name",
              "desc\nfa\n")
        .timingMasked(),
    // With no record there is no start time: the run reports no time and
    // the total as its rate.
    Case("FullEmptyCatalogue", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"totalFiles": 7})")
        .prints(std::string(openLine()) + link + fullStart +
                "\nResult:  Done\nRuntime: 0 Seconds\n"
                "Rate:    7 recs per second\n" +
                hangup + closeLine())
        .rows("select count(*) from files", "0\n"),
    Case("SyncEmptyCatalogueSweepsAll", {"/u"})
        .setup(FILES_TABLE_SQL
               "INSERT INTO files (filename,area) VALUES ('A',1),('B',2);")
        .catalogue("{}")
        .prints(std::string(openLine()) + link + syncStart + sweep +
                "\nResult:  Done\nRuntime: 0 Seconds\n"
                "Rate:    0 recs per second\n" +
                hangup + closeLine())
        .rows("select count(*) from files", "0\n"),
    Case("Total19PrintsNoMark", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(generated(19))
        .prints(fullRun(19, 0))
        .rows("select count(*) from files", "19\n")
        .timingMasked(),
    Case("Total20PrintsEveryMark", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(generated(20))
        .prints(fullRun(20, 100))
        .rows("select count(*) from files", "20\n")
        .timingMasked(),
    Case("Total100PrintsEveryMark", {"/u"})
        .setup(FILES_TABLE_SQL)
        .catalogue(generated(100))
        .prints(syncRun(100, 100))
        .rows("select count(*), sum(syncflag) from files", "100|0\n")
        .timingMasked(),
    // Skipped records are not counted, so the marks stop short.
    Case("SkippedFullRecordsStopTheMarksShort", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"files": [{"filename": "SKIP1", "fullRecord": false},
                    {"filename": "SKIP2", "fullRecord": false}],
          "generate": {"count": 18}})")
        .prints(fullRun(20, 90))
        .rows("select count(*) from files where filename like 'SKIP%'", "0\n")
        .timingMasked(),
    // More records than the total: the marks go on past 100.
    Case("MoreRecordsThanTotal", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"totalFiles": 20, "generate": {"count": 22}})")
        .prints(fullRun(20, 110))
        .rows("select count(*) from files", "22\n")
        .timingMasked(),
    Case("FullWithoutTable", {"/e"})
        .catalogue(threeFiles)
        .prints(std::string(openLine()) + link +
                "Delete:  IF EXISTS Delete Records from Files Table\n" +
                closeLine())
        .errors(std::string("SQL error: no such table: files") + hint)
        .exits(1)
        .rows("select count(*) from sqlite_master", "0\n"),
    Case("SyncWithoutTable", {"/u"})
        .catalogue(threeFiles)
        .prints(std::string(openLine()) + link +
                "Reset:   Resetting Files Table Syncflag\n" + closeLine())
        .errors(std::string("SQL error: no such table: files") + hint)
        .exits(1),
    Case("FullLockedDatabase", {"/e"})
        .setup(FILES_TABLE_SQL "INSERT INTO files (filename) VALUES ('KEPT');")
        .catalogue(threeFiles)
        .locked()
        .prints(std::string(openLine()) + link +
                "Delete:  IF EXISTS Delete Records from Files Table\n" +
                closeLine())
        .errors(std::string("SQL error: database is locked") + hint)
        .exits(1)
        .rows("select filename from files", "KEPT\n"),
    // Every insert fails and is reported; the run goes on to its end, and
    // fails.
    Case("TableWithOtherColumns", {"/e"})
        .setup("CREATE TABLE files (x);")
        .catalogue(threeFiles)
        .prints(fullRun(3, 0, unwrittenLine(3, Unwritten::Export)))
        .errors("SQL error: table files has no column named area\n"
                "SQL error: table files has no column named area\n"
                "SQL error: table files has no column named area\n")
        .exits(1)
        .rows("select count(*) from files", "0\n")
        .timingMasked(),
};
E2E_CASES(Export, exportCases);

class ServerLink : public ::testing::TestWithParam<Case> {};
TEST_P(ServerLink, Run) { checkCase(GetParam()); }

// Nothing is undone on a link failure: no Close line, no hangup.
const Case serverCases[] = {
    Case("Unreachable", {"/e"})
        .setup(FILES_TABLE_SQL)
        .prints(std::string(openLine()) +
                "Error: Could not Connect to Wildcat! Server")
        .exits(1),
    Case("ConnectRefused", {"/u"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"connect": false})")
        .prints(std::string(openLine()) +
                "Error: Could not Connect to Wildcat! Server")
        .exits(1),
    Case("NoContext", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"createContext": false})")
        .prints(std::string(openLine()) +
                "Connect: Connected to Wildcat! Server\n" +
                "Error: Could not Create Wildcat! Server Context")
        .exits(1),
    Case("LoginRefused", {"/q"})
        .catalogue(R"({"login": false})")
        .prints(std::string(openLine()) +
                "Create:  Successfully Created Files Table\n" +
                "Connect: Connected to Wildcat! Server\n"
                "Context: Created Wildcat! Server Context\n"
                "Error: Login to Wildcat! Server Failed\n")
        .exits(1),
    Case("HangupFails", {"/e"})
        .setup(FILES_TABLE_SQL)
        .catalogue(R"({"deleteContext": false, "totalFiles": 3})")
        .prints(std::string(openLine()) + link + fullStart +
                "\nResult:  Done\nRuntime: 0 Seconds\n"
                "Rate:    3 recs per second\n" +
                "Error: Could not Delete Wildcat! Server Context")
        .exits(1),
    Case("HangupFailsInQuickStart", {"/q"})
        .catalogue(R"({"deleteContext": false})")
        .prints(std::string(openLine()) +
                "Create:  Successfully Created Files Table\n" + link +
                fullStart +
                "\nResult:  Done\nRuntime: 0 Seconds\n"
                "Rate:    0 recs per second\n" +
                "Error: Could not Delete Wildcat! Server Context")
        .exits(1)
        .rows("select count(*) from sqlite_master where type='index'", "0\n"),
};
E2E_CASES(ServerLink, serverCases);

TEST(ServerLink, InvalidCatalogueIsNamedOnStandardError) {
  const Outcome got =
      runProgram({{"/e"}, FILES_TABLE_SQL, "{\"files\": [oops"});
  EXPECT_EQ(got.out, banner() + openLine() +
                         "Error: Could not Connect to Wildcat! Server");
  EXPECT_EQ(got.err.compare(0, 8, "wcsrv2: "), 0) << got.err;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  EXPECT_EQ(got.status, 1);
}

// Sync: a database as an earlier export left it, and a catalogue that has
// changed since.
const char* const syncSetup = FILES_TABLE_SQL
    "INSERT INTO files VALUES (10,1,'OldArea','KEEP.ZIP','old desc',"
    "'old long','pw',5,100,'1999-01-01','1999-01-02','01:02:03','04:05:06',"
    "'No','No','No','No','No','No','No',1,2,'Old','No','C:\\OLD',0);"
    "INSERT INTO files (fileid,area,filename,description) VALUES "
    "(11,2,'GONE.ZIP','vanished'),(12,3,'DUP.ZIP','first copy'),"
    "(13,3,'DUP.ZIP','second copy'),(14,9,'SKIPPED.ZIP','no full record');";

const char* const syncCatalogue = R"({
  "areas": [{"number": 1, "name": "NewArea"}, {"number": 3, "name": "Three"},
            {"number": 4, "name": "Four"}],
  "files": [
    {"area": 1, "filename": "KEEP.ZIP", "description": "new desc  ",
     "password": "newpw", "size": 999, "filedatetime": 134424078720000000,
     "lastaccesseddatetime": 125962794000000000, "neveroverwrite": 1,
     "neverdelete": 1, "freefile": 1, "copybeforedownload": 1, "offline": 1,
     "failedscan": 1, "freetime": 1, "haslongdescription": 1,
     "downloads": 77, "cost": 50, "uploader": "New", "privateid": 6,
     "storedpath": "D:\\NEW", "longdescription": ["new long"]},
    {"area": 3, "filename": "DUP.ZIP", "description": "dup now"},
    {"area": 9, "filename": "SKIPPED.ZIP", "fullRecord": false},
    {"area": 1, "filename": "NEW.ZIP", "description": "brand new",
     "size": 12},
    {"area": 4, "filename": "TWICE.ZIP", "description": "first",
     "downloads": 1, "uploader": "First"},
    {"area": 4, "filename": "TWICE.ZIP", "description": "second",
     "downloads": 2, "uploader": "Second"},
    {"area": 2, "filename": "KEEP.ZIP", "description": "other area"}
  ]
})";

TEST(Sync, UpdatesInsertsAndSweeps) {
  checkCase(
      Case("Sync", {"/u"})
          .setup(syncSetup)
          .catalogue(syncCatalogue)
          .prints(syncRun(7, 0))
          .rows("select fileid,area,areaname,filename,description,"
                "longdescription,password,privateid,size,filedate,"
                "lastaccesseddate,filetime,lastaccessedtime,uploader,"
                "neveroverwrite,freetime,downloads,cost,haslongdescription,"
                "storedpath,syncflag from files order by fileid",
                // KEEP.ZIP: only description, long description, last access
                // and downloads change; DUP.ZIP: the last of the two rows
                // wins, the other is swept; TWICE.ZIP: one row, the later
                // record's values in the five update columns.
                "10|1|OldArea|KEEP.ZIP|new desc|new long|pw|5|100|1999-01-01|"
                "2000-02-29|01:02:03|06:30:00|Old|No|No|77|2|No|C:\\OLD|0\n"
                "13|3|NULL|DUP.ZIP|dup now||NULL|NULL|NULL|NULL|1601-01-01|"
                "NULL|00:00:00|NULL|NULL|NULL|0|NULL|NULL|NULL|0\n"
                "15|1|NewArea|NEW.ZIP|brand new|||0|12|1601-01-01|1601-01-01|"
                "00:00:00|00:00:00||No|No|0|0|No||0\n"
                "16|4|Four|TWICE.ZIP|second|||0|0|1601-01-01|1601-01-01|"
                "00:00:00|00:00:00|First|No|No|2|0|No||0\n"
                "17|2||KEEP.ZIP|other area|||0|0|1601-01-01|1601-01-01|"
                "00:00:00|00:00:00||No|No|0|0|No||0\n")
          .timingMasked());
}

// Ids only grow, and every export numbers the catalogue again above the
// last one: a mirror exported nightly passes 2^31 within years. Rows with
// ids past 32 bits, up to SQLite's largest, and below zero, down to its
// least (an operator's own insert), are found and updated like any other,
// and none is swept as gone.
TEST(Sync, FileIdsPast32Bits) {
  checkCase(
      Case("FileIdsPast32Bits", {"/u"})
          .setup(FILES_TABLE_SQL
                 "INSERT INTO files (fileid,area,filename,description) VALUES "
                 "(2147483648,1,'A.ZIP','old'),(3000000000,1,'B.ZIP','old'),"
                 "(4294967297,1,'C.ZIP','old'),"
                 "(9223372036854775807,1,'D.ZIP','old'),(-1,1,'E.ZIP','old'),"
                 "(-9223372036854775808,1,'F.ZIP','old');"
                 "UPDATE files SET syncflag = 0;")
          .catalogue(R"({"files": [
                  {"area": 1, "filename": "A.ZIP", "description": "new a"},
                  {"area": 1, "filename": "B.ZIP", "description": "new b"},
                  {"area": 1, "filename": "C.ZIP", "description": "new c"},
                  {"area": 1, "filename": "D.ZIP", "description": "new d"},
                  {"area": 1, "filename": "E.ZIP", "description": "new e"},
                  {"area": 1, "filename": "F.ZIP", "description": "new f"}]})")
          .prints(syncRun(6, 0))
          .rows("select fileid,filename,description,syncflag from files "
                "order by fileid",
                "-9223372036854775808|F.ZIP|new f|0\n-1|E.ZIP|new e|0\n"
                "2147483648|A.ZIP|new a|0\n3000000000|B.ZIP|new b|0\n"
                "4294967297|C.ZIP|new c|0\n"
                "9223372036854775807|D.ZIP|new d|0\n")
          .timingMasked());
}

// A row whose fileid is 0, which no insert of the program gives, counts as
// no row: the file's record goes in as a new row, and the sweep takes the
// old one, which stayed marked.
TEST(Sync, FileIdZeroIsNoRow) {
  checkCase(
      Case("FileIdZeroIsNoRow", {"/u"})
          .setup(FILES_TABLE_SQL
                 "INSERT INTO files (fileid,area,filename,description) VALUES "
                 "(0,1,'A.ZIP','old'),(5,1,'B.ZIP','old');")
          .catalogue(R"({"files": [
                  {"area": 1, "filename": "A.ZIP", "description": "new a"},
                  {"area": 1, "filename": "B.ZIP", "description": "new b"}]})")
          .prints(syncRun(2, 0))
          .rows("select fileid,filename,description,syncflag from files "
                "order by fileid",
                "5|B.ZIP|new b|0\n6|A.ZIP|new a|0\n")
          .timingMasked());
}

// A sync whose records can be neither looked up nor written keeps every
// marked row, since any of them may be a delivered file's, and says so
// after the last SQL error; the run ends with status 1. A table with only
// the mark column fails the lookup (no filename) and the insert (no area).
// Where the lookups ran, a failed insert leaves no row of its file behind:
// the sweep runs, and the line says that the next /u writes the records.
const char* const unwritable =
    "SQL error: table files has no column named area\n";
const std::string keptOne = unwrittenLine(1, Unwritten::SyncKept);
const std::string keptTwo = unwrittenLine(2, Unwritten::SyncKept);
#define MARK_ONLY_SQL                      \
  "CREATE TABLE files (syncflag integer);" \
  "INSERT INTO files VALUES (0);"

const char* const twoFiles =
    R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})";

class KeptSweep : public ::testing::TestWithParam<Case> {};
TEST_P(KeptSweep, Run) { checkCase(GetParam()); }

const Case keptSweepCases[] = {
    Case("OneRecord", {"/u"})
        .setup(MARK_ONLY_SQL)
        .catalogue(R"({"files": [{"filename": "A.ZIP"}]})")
        .prints(syncRun(1, 0, keptOne))
        .errors(unwritable)
        .exits(1)
        .rows("select syncflag from files", "1\n")
        .timingMasked(),
    Case("TwoRecords", {"/u"})
        .setup(MARK_ONLY_SQL)
        .catalogue(twoFiles)
        .prints(syncRun(2, 0, keptTwo))
        .errors(std::string(unwritable) + unwritable)
        .exits(1)
        .rows("select syncflag from files", "1\n")
        .timingMasked(),
    // In one log the line follows the SQL errors it sums up, and stands
    // before the Delete line.
    Case("OneLog", {"/u"})
        .setup(MARK_ONLY_SQL)
        .catalogue(twoFiles)
        .logged()
        .prints(std::string(openLine()) + link + syncStart + progress(2, 0) +
                unwritable + unwritable + keptTwo + sweep + report + hangup +
                closeLine())
        .exits(1)
        .rows("select syncflag from files", "1\n")
        .timingMasked(),
    Case("LookupsRanSoTheSweepRuns", {"/u"})
        .setup("CREATE TABLE files (fileid integer primary key, area integer,"
               "filename, syncflag integer);"
               "INSERT INTO files VALUES (1, 1, 'GONE.ZIP', 0);")
        .catalogue(twoFiles)
        .prints(syncRun(2, 0, unwrittenLine(2, Unwritten::SyncSwept)))
        .errors("SQL error: table files has no column named areaname\n"
                "SQL error: table files has no column named areaname\n")
        .exits(1)
        .rows("select count(*) from files", "0\n")
        .timingMasked(),
};
E2E_CASES(KeptSweep, keptSweepCases);

// Records that the table refuses (a trigger stands for whatever keeps a
// row out: a lock, a full disk): the run writes every other record, does
// every step it does after its walk, says what follows after the last SQL
// error, and ends with status 1. In a sync whose lookups ran the sweep
// still takes the rows of files that are gone.
#define REFUSING_TABLE_SQL                                                   \
  FILES_TABLE_SQL                                                            \
  "CREATE TRIGGER refuse BEFORE INSERT ON files "                            \
  "WHEN new.filename LIKE 'REFUSED%' BEGIN SELECT RAISE(ABORT, 'refused'); " \
  "END;"
const char* const refusedLine = "SQL error: refused\n";
const char* const withRefused = R"({"files": [{"filename": "A.ZIP"},
    {"filename": "REFUSED1.ZIP"}, {"filename": "B.ZIP"},
    {"filename": "REFUSED2.ZIP"}]})";
const char* const withOneRefused = R"({"files": [{"filename": "A.ZIP"},
    {"filename": "REFUSED1.ZIP"}, {"filename": "B.ZIP"}]})";
const char* const namesQuery = "select filename from files order by fileid";

class UnwrittenRecords : public ::testing::TestWithParam<Case> {};
TEST_P(UnwrittenRecords, Run) { checkCase(GetParam()); }

const Case unwrittenCases[] = {
    Case("ExportOne", {"/e"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(withOneRefused)
        .prints(fullRun(3, 0, unwrittenLine(1, Unwritten::Export)))
        .errors(refusedLine)
        .exits(1)
        .rows(namesQuery, "A.ZIP\nB.ZIP\n")
        .timingMasked(),
    Case("ExportTwo", {"/e"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(withRefused)
        .prints(fullRun(4, 0, unwrittenLine(2, Unwritten::Export)))
        .errors(std::string(refusedLine) + refusedLine)
        .exits(1)
        .rows(namesQuery, "A.ZIP\nB.ZIP\n")
        .timingMasked(),
    // The indexes, statistics and vacuum of /q still run.
    Case("QuickStart", {"/q"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(withOneRefused)
        .prints(quickStartRun(3, unwrittenLine(1, Unwritten::Export)))
        .errors(refusedLine)
        .exits(1)
        .rows("select group_concat(name) from (select name from sqlite_master "
              "where type = 'index' order by name)",
              "desc,fa\n")
        .timingMasked(),
    Case("SyncSweeps", {"/u"})
        .setup(REFUSING_TABLE_SQL
               "INSERT INTO files (area,filename) VALUES (0,'GONE.ZIP'),"
               "(0,'A.ZIP');")
        .catalogue(withRefused)
        .prints(syncRun(4, 0, unwrittenLine(2, Unwritten::SyncSwept)))
        .errors(std::string(refusedLine) + refusedLine)
        .exits(1)
        .rows("select filename, syncflag from files order by fileid",
              "A.ZIP|0\nB.ZIP|0\n")
        .timingMasked(),
    // In one log: the SQL errors, the line that sums them up, then the
    // Delete line of the sweep that ran.
    Case("SyncInOneLog", {"/u"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(withOneRefused)
        .logged()
        .prints(std::string(openLine()) + link + syncStart + progress(3, 0) +
                refusedLine + unwrittenLine(1, Unwritten::SyncSwept) + sweep +
                report + hangup + closeLine())
        .exits(1)
        .timingMasked(),
    Case("ExportInOneLog", {"/e"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(withOneRefused)
        .logged()
        .prints(std::string(openLine()) + link + fullStart + progress(3, 0) +
                refusedLine + unwrittenLine(1, Unwritten::Export) + report +
                hangup + closeLine())
        .exits(1)
        .timingMasked(),
    // A record without its full record is skipped, not refused: nothing
    // to say, status 0.
    Case("SkippedIsNoFailure", {"/u"})
        .setup(REFUSING_TABLE_SQL)
        .catalogue(R"({"files": [{"filename": "A.ZIP"},
            {"filename": "REFUSED1.ZIP", "fullRecord": false}]})")
        .prints(syncRun(2, 0))
        .rows(namesQuery, "A.ZIP\n")
        .timingMasked(),
};
E2E_CASES(UnwrittenRecords, unwrittenCases);

// The next sync writes what a sync could not, and ends with status 0.
TEST(UnwrittenRecords, NextSyncWritesThem) {
  Invocation first{{"/u"}, REFUSING_TABLE_SQL, withRefused};
  Outcome got = runProgram(first);
  ASSERT_EQ(got.status, 1) << got.err;
  Invocation next{{"/u"}, "DROP TRIGGER refuse;", withRefused};
  next.folder = got.folder;
  got = runProgram(next);
  EXPECT_EQ(maskTiming(got.out), banner() + syncRun(4, 0));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder,
                          "select group_concat(filename) from "
                          "(select filename from files order by "
                          "filename)"),
            "A.ZIP,B.ZIP,REFUSED1.ZIP,REFUSED2.ZIP\n");
}

TEST(Sync, RightAfterExportUpdatesEveryRow) {
  const std::string first = generated(50);
  Invocation quick{{"/q"}};
  quick.catalogue = first;
  Outcome got = runProgram(quick);
  ASSERT_EQ(got.status, 0);
  const char* const ids = "select group_concat(fileid) from files";
  const std::string before = queryDatabase(got.folder, ids);
  const std::string values = queryDatabase(got.folder, valuesAndMarkQuery);

  const std::string catalogue = generated(50);
  Invocation sync{{"/u"}};
  sync.catalogue = catalogue;
  sync.folder = got.folder;
  got = runProgram(sync);
  EXPECT_EQ(maskTiming(got.out), banner() + syncRun(50, 100));
  EXPECT_EQ(got.err, "");
  // Every row was found and unmarked by an update: same ids, same values.
  EXPECT_EQ(queryDatabase(got.folder, ids), before);
  EXPECT_EQ(queryDatabase(got.folder, valuesAndMarkQuery), values);
}

// A files table of someone else's making, where the lookup finds a row
// whose fileid is NULL: taken as no row found (the record is inserted, and
// that insert fails here), never a crash.
TEST(Sync, LookupOfANullFileId) {
  const Outcome got = runProgram(
      {{"/u"},
       "CREATE TABLE files (fileid, area integer, filename, syncflag);"
       "INSERT INTO files VALUES (NULL, 1, 'A.ZIP', 0);",
       R"({"files": [{"area": 1, "filename": "A.ZIP"}]})"});
  EXPECT_EQ(maskTiming(got.out),
            banner() + syncRun(1, 0, unwrittenLine(1, Unwritten::SyncSwept)));
  EXPECT_EQ(got.err, "SQL error: table files has no column named areaname\n");
  EXPECT_EQ(got.status, 1);
}

TEST(Export, NewIdsContinueAboveOld) {
  Invocation quick{{"/q"}};
  quick.catalogue = threeFiles;
  Outcome got = runProgram(quick);
  ASSERT_EQ(got.status, 0);
  Invocation again{{"/e"}};
  again.catalogue = threeFiles;
  again.folder = got.folder;
  got = runProgram(again);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(queryDatabase(got.folder, "select fileid from files order by 1"),
            "4\n5\n6\n");
}

// Records given byte for byte: the database holds exactly what the
// conversion makes of them, stored under the columns' affinities.
TEST(Export, RecordsGivenByteForByte) {
  using namespace wcfield;
  FileRec file;
  FullFileRec full;
  std::memset(file.bytes, 0xee, sizeof file.bytes);  // noise between fields
  std::memset(full.bytes, 0xee, sizeof full.bytes);
  writeU32(file.bytes, fileArea, 0);
  std::memcpy(file.bytes + fileDescription, "\xb0\xb1 CP437  ", 11);
  std::memset(file.bytes + filePassword, 'p', filePasswordRoom);  // no NUL
  writeU32(file.bytes, fileSize, 4294967295u);
  writeU64(file.bytes, fileDateTime, 0x7fffffffffffffffull);
  writeU64(file.bytes, fileLastAccessedDateTime, 0x8000000000000000ull);
  for (size_t i = 0; i < fileFlagCount; ++i)
    writeU32(file.bytes, fileFlag(i), i == 3 ? 0 : 0x100u);
  writeU32(file.bytes, fileDownloads, 0x80000000u);
  writeU32(file.bytes, fileCost, 0xffffffffu);
  std::memcpy(file.bytes + fileUploader, "Q'uote\0", 7);
  writeU32(file.bytes, fileHasLongDescription, 0);
  std::memset(file.bytes + fileName, 'F', fileNameRoom);  // to record's end
  writeU32(full.bytes, fullPrivateId, 0xfffffff0u);
  std::memcpy(full.bytes + fullStoredPath, "\\\\SERVER\\SHARE\0", 15);
  std::memset(full.bytes + fullLongDescription, 0, 1200);
  std::memcpy(full.bytes + fullLongDescription, "ab\0cd", 5);
  std::memcpy(full.bytes + fullLongDescription + 80, "x", 1);

  const std::string catalogue =
      R"({"areas": [{"number": 0, "raw": ")" +
      hexBytes(std::string(88, 'A').data(), 88) +
      R"("}], "files": [{"fileRec": ")" +
      hexBytes(file.bytes, sizeof file.bytes) + R"(", "fullFileRec": ")" +
      hexBytes(full.bytes, sizeof full.bytes) + R"("}]})";
  const Outcome got = runProgram({{"/e"}, FILES_TABLE_SQL, catalogue});
  EXPECT_EQ(maskTiming(got.out), banner() + fullRun(1, 0));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(queryDatabase(got.folder, valuesAndMarkQuery),
            "0|" + std::string(80, 'A') + "|" + std::string(fileNameRoom, 'F') +
                "|\xb0\xb1 CP437|ab cd" + std::string(75, ' ') + "x|" +
                std::string(filePasswordRoom, 'p') +
                "|-16|4294967295|30828-09-14||02:48:05||Q'uote|Yes|Yes|Yes|"
                "No|Yes|Yes|Yes|-2147483648|-1|No|\\\\SERVER\\SHARE|0\n");
  EXPECT_EQ(queryDatabase(got.folder,
                          "select typeof(area),typeof(size),typeof(cost),"
                          "typeof(filedate),typeof(neverdelete) from files"),
            "integer|integer|integer|text|text\n");
}

}  // namespace
}  // namespace e2e
