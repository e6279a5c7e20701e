// Faults of the database before the run: locked by another process for
// the whole run, read-only, in a folder where nothing can be written, not
// a database, or a `files` table of another program. Each case checks the
// console, the status and the rows (or the bytes) of the file afterwards.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

#define THREE_ROWS                                                            \
  FILES_TABLE_SQL                                                          \
  "INSERT INTO files (fileid,area,filename,description,syncflag) VALUES "     \
  "(7,1,'KEEP1.ZIP','first',0),(8,2,'KEEP2.ZIP','second',0),"                 \
  "(9,2,'KEEP3.ZIP','third',0);"

const char* const rowsQuery =
    "select fileid,area,filename,description,syncflag from files "
    "order by fileid";
const char* const threeRows =
    "7|1|KEEP1.ZIP|first|0\n8|2|KEEP2.ZIP|second|0\n9|2|KEEP3.ZIP|third|0\n";

struct DatabaseFault {
  const char* name;
  Invocation run;
  std::string out;  // after the banner
  std::string err;
  int status;
  // rowsQuery afterwards; null: the file must be exactly as it was laid.
  const char* rowsAfter;
  bool asNobody = false;
  // The query for rowsAfter, when not rowsQuery.
  const char* query = nullptr;
};

std::ostream& operator<<(std::ostream& out, const DatabaseFault& c) {
  return out << c.name;
}

// A fileshelf.db that the user may only read, in a folder the user may
// write (so only the file itself stands in the way).
void readOnlyDatabase(const std::string& folder) {
  openPathToFolder(folder);
  giveToNobody(folder);
}

// A folder the user may not write: no database can be created in it, and
// no journal beside one that the user owns.
void unwritableFolder(const std::string& folder) { openPathToFolder(folder); }

void unwritableFolderOwnDatabase(const std::string& folder) {
  openPathToFolder(folder);
  giveToNobody(folder + "/fileshelf.db");
}

const char* const cannotOpen = "Error: Can't open fileshelf.db \n";
const char* const readOnlyText = "attempt to write a readonly database";

const DatabaseFault databaseFaults[] = {
    // Locked by another process for the whole run.
    {"LockedExport", {{"/e"}, THREE_ROWS, "{}", {}, true},
     failedAt(exportDelete), std::string("SQL error: database is locked") + hint,
     1, threeRows},
    {"LockedSync", {{"/u"}, THREE_ROWS, "{}", {}, true}, failedAt(syncReset),
     std::string("SQL error: database is locked") + hint, 1, threeRows},
    {"LockedQuickStart", {{"/q"}, THREE_ROWS, "{}", {}, true}, failedAt(""),
     lockedLine, 1, threeRows},
    {"LockedQuery", {{"/s", "delete from files"}, THREE_ROWS, nullptr, {}, true},
     closeLine(), lockedLine, 1, threeRows},
    // A database the user may read but not write.
    {"ReadOnlyExport", {{"/e"}, THREE_ROWS, "{}", readOnlyDatabase},
     failedAt(exportDelete), std::string("SQL error: ") + readOnlyText + hint,
     1, threeRows, true},
    {"ReadOnlySync", {{"/u"}, THREE_ROWS, "{}", readOnlyDatabase},
     failedAt(syncReset), std::string("SQL error: ") + readOnlyText + hint, 1,
     threeRows, true},
    {"ReadOnlyIndexes", {{"/i"}, THREE_ROWS, nullptr, readOnlyDatabase},
     failedAt("Create:  Creating Standard Indexes on Files Table\n"),
     std::string("SQL error: ") + readOnlyText + "\n", 1, threeRows, true},
    {"ReadOnlyQueryReads",
     {{"/s", "select count(*) as n from files"}, THREE_ROWS, nullptr,
      readOnlyDatabase},
     "                  n : 3\n", "", 0, threeRows, true},
    {"ReadOnlyQueryWrites",
     {{"/s", "delete from files"}, THREE_ROWS, nullptr, readOnlyDatabase},
     closeLine(), std::string("SQL error: ") + readOnlyText + "\n", 1,
     threeRows, true},
    // No database, and a folder where none can be created.
    {"CannotCreateForTable", {{"/c"}, nullptr, nullptr, unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotCreateForQuickStart", {{"/q"}, nullptr, "{}", unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotCreateForQuery", {{"/s", "select 1"}, nullptr, nullptr,
                              unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotOpenForExport", {{"/e"}, nullptr, "{}", unopenableDatabase}, cannotOpen,
     "", 1, "<no database>"},
    {"CannotOpenForSync", {{"/u"}, nullptr, "{}", unopenableDatabase}, cannotOpen, "",
     1, "<no database>"},
    // The user's own database in a folder the user may not write: no
    // journal can be made beside it, so nothing can be written.
    {"NoJournalExport", {{"/e"}, THREE_ROWS, "{}", unwritableFolderOwnDatabase},
     failedAt(exportDelete), std::string("SQL error: ") + readOnlyText + hint,
     1, threeRows, true},
    {"NoJournalSync", {{"/u"}, THREE_ROWS, "{}", unwritableFolderOwnDatabase},
     failedAt(syncReset), std::string("SQL error: ") + readOnlyText + hint, 1,
     threeRows, true},
    // A file that is not a database is left exactly as it was.
    {"NotADatabaseExport", {{"/e"}, nullptr, "{}", notADatabase},
     failedAt(exportDelete),
     std::string("SQL error: file is not a database") + hint, 1, nullptr},
    {"NotADatabaseSync", {{"/u"}, nullptr, "{}", notADatabase},
     failedAt(syncReset), std::string("SQL error: file is not a database") + hint,
     1, nullptr},
    {"NotADatabaseQuery",
     {{"/s", "select * from files"}, nullptr, nullptr, notADatabase},
     closeLine(), "SQL error: file is not a database\n", 1, nullptr},
    // A `files` table of another program: a sync stops at its mark, before
    // touching a row; an export empties it (its first step), reports every
    // insert, sums them up and fails.
    {"OtherColumnsSync",
     {{"/u"}, "CREATE TABLE files (x); INSERT INTO files VALUES ('kept');",
      R"({"files": [{"filename": "A.ZIP"}]})"},
     failedAt(syncReset), std::string("SQL error: no such column: syncflag") + hint,
     1, nullptr},
    {"OtherColumnsExport",
     {{"/e"}, "CREATE TABLE files (x); INSERT INTO files VALUES ('gone');",
      R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})"},
     std::string(openLine()) + link + fullStart + progress(2, 0) +
         "\nResult:  Done\nRuntime: 0 Seconds\nRate:    2 recs per second\n" +
         hangup + closeLine(),
     "SQL error: table files has no column named area\n"
     "SQL error: table files has no column named area\n"
     "Error: 2 file records could not be written: the table lacks them "
     "until the next /e or /u\n",
     1, "", false, "select * from files"},
};

class DatabaseFaults : public ::testing::TestWithParam<DatabaseFault> {};

TEST_P(DatabaseFaults, Run) {
  const DatabaseFault& c = GetParam();
  Invocation run = c.run;
  if (c.asNobody) {
    SKIP_UNLESS_NATIVE("runs as another user");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    runAsNobody(run);
  }
  // What a null rowsAfter holds the run to: the file's bytes as laid.
  std::string before;
  if (!c.rowsAfter) {
    Invocation probe = run;
    probe.args = {"/nothing"};  // matches no switch: the file is not opened
    probe.inChild = nullptr;
    const Outcome laid = runProgram(probe);
    before = readFile(laid.folder, "fileshelf.db");
  }
  const Outcome got = runProgram(run);
  EXPECT_EQ(maskTiming(got.out), maskTiming(banner() + c.out));
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
  if (c.rowsAfter) {
    EXPECT_EQ(queryDatabase(got.folder, c.query ? c.query : rowsQuery),
              c.rowsAfter);
    if (std::string(c.rowsAfter) != "<no database>") {
      EXPECT_EQ(integrity(got.folder), "ok\n");
    }
  } else {
    EXPECT_EQ(readFile(got.folder, "fileshelf.db"), before);
  }
}

E2E_CASES(DatabaseFaults, databaseFaults);

}  // namespace
}  // namespace e2e
