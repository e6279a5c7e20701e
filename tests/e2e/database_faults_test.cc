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

#define THREE_ROWS                                                        \
  FILES_TABLE_SQL                                                         \
  "INSERT INTO files (fileid,area,filename,description,syncflag) VALUES " \
  "(7,1,'KEEP1.ZIP','first',0),(8,2,'KEEP2.ZIP','second',0),"             \
  "(9,2,'KEEP3.ZIP','third',0);"

const char* const rowsQuery =
    "select fileid,area,filename,description,syncflag from files "
    "order by fileid";
const char* const threeRows =
    "7|1|KEEP1.ZIP|first|0\n8|2|KEEP2.ZIP|second|0\n9|2|KEEP3.ZIP|third|0\n";

// One fault: the run and what it must leave, and whether it runs as an
// unprivileged user. A case that names no rows holds the run to the file's
// bytes as they were laid.
struct DatabaseFault {
  DatabaseFault(Case expectation, bool nobody = false)
      : name(expectation.name),
        expected(std::move(expectation)),
        asNobody(nobody) {}
  const char* name;
  Case expected;
  bool asNobody;
};

// The case, run as an unprivileged user.
DatabaseFault byAnotherUser(Case expectation) {
  return DatabaseFault(std::move(expectation), true);
}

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

const std::string lockedHint =
    std::string("SQL error: database is locked") + hint;
const std::string readOnlyHint =
    std::string("SQL error: ") + readOnlyText + hint;
const std::string readOnlyPlain =
    std::string("SQL error: ") + readOnlyText + "\n";
const std::string notADatabaseHint =
    std::string("SQL error: file is not a database") + hint;

const DatabaseFault databaseFaults[] = {
    // Locked by another process for the whole run.
    Case("LockedExport", {"/e"})
        .setup(THREE_ROWS)
        .catalogue("{}")
        .locked()
        .prints(steps(exportDelete))
        .errors(lockedHint)
        .exits(1)
        .rows(rowsQuery, threeRows),
    Case("LockedSync", {"/u"})
        .setup(THREE_ROWS)
        .catalogue("{}")
        .locked()
        .prints(steps(syncReset))
        .errors(lockedHint)
        .exits(1)
        .rows(rowsQuery, threeRows),
    Case("LockedQuickStart", {"/q"})
        .setup(THREE_ROWS)
        .catalogue("{}")
        .locked()
        .prints(steps(""))
        .errors(lockedLine)
        .exits(1)
        .rows(rowsQuery, threeRows),
    Case("LockedQuery", {"/s", "delete from files"})
        .setup(THREE_ROWS)
        .locked()
        .prints(closeLine())
        .errors(lockedLine)
        .exits(1)
        .rows(rowsQuery, threeRows),
    // A database the user may read but not write.
    byAnotherUser(Case("ReadOnlyExport", {"/e"})
                      .setup(THREE_ROWS)
                      .catalogue("{}")
                      .prepare(readOnlyDatabase)
                      .prints(steps(exportDelete))
                      .errors(readOnlyHint)
                      .exits(1)
                      .rows(rowsQuery, threeRows)),
    byAnotherUser(Case("ReadOnlySync", {"/u"})
                      .setup(THREE_ROWS)
                      .catalogue("{}")
                      .prepare(readOnlyDatabase)
                      .prints(steps(syncReset))
                      .errors(readOnlyHint)
                      .exits(1)
                      .rows(rowsQuery, threeRows)),
    byAnotherUser(
        Case("ReadOnlyIndexes", {"/i"})
            .setup(THREE_ROWS)
            .prepare(readOnlyDatabase)
            .prints(
                steps("Create:  Creating Standard Indexes on Files Table\n"))
            .errors(readOnlyPlain)
            .exits(1)
            .rows(rowsQuery, threeRows)),
    byAnotherUser(
        Case("ReadOnlyQueryReads", {"/s", "select count(*) as n from files"})
            .setup(THREE_ROWS)
            .prepare(readOnlyDatabase)
            .prints("                  n : 3\n")
            .rows(rowsQuery, threeRows)),
    byAnotherUser(Case("ReadOnlyQueryWrites", {"/s", "delete from files"})
                      .setup(THREE_ROWS)
                      .prepare(readOnlyDatabase)
                      .prints(closeLine())
                      .errors(readOnlyPlain)
                      .exits(1)
                      .rows(rowsQuery, threeRows)),
    // No database, and a folder where none can be created.
    byAnotherUser(Case("CannotCreateForTable", {"/c"})
                      .prepare(unwritableFolder)
                      .prints(cannotOpen)
                      .exits(1)
                      .noDatabase()),
    byAnotherUser(Case("CannotCreateForQuickStart", {"/q"})
                      .catalogue("{}")
                      .prepare(unwritableFolder)
                      .prints(cannotOpen)
                      .exits(1)
                      .noDatabase()),
    byAnotherUser(Case("CannotCreateForQuery", {"/s", "select 1"})
                      .prepare(unwritableFolder)
                      .prints(cannotOpen)
                      .exits(1)
                      .noDatabase()),
    Case("CannotOpenForExport", {"/e"})
        .catalogue("{}")
        .prepare(unopenableDatabase)
        .prints(cannotOpen)
        .exits(1)
        .noDatabase(),
    Case("CannotOpenForSync", {"/u"})
        .catalogue("{}")
        .prepare(unopenableDatabase)
        .prints(cannotOpen)
        .exits(1)
        .noDatabase(),
    // The user's own database in a folder the user may not write: no
    // journal can be made beside it, so nothing can be written.
    byAnotherUser(Case("NoJournalExport", {"/e"})
                      .setup(THREE_ROWS)
                      .catalogue("{}")
                      .prepare(unwritableFolderOwnDatabase)
                      .prints(steps(exportDelete))
                      .errors(readOnlyHint)
                      .exits(1)
                      .rows(rowsQuery, threeRows)),
    byAnotherUser(Case("NoJournalSync", {"/u"})
                      .setup(THREE_ROWS)
                      .catalogue("{}")
                      .prepare(unwritableFolderOwnDatabase)
                      .prints(steps(syncReset))
                      .errors(readOnlyHint)
                      .exits(1)
                      .rows(rowsQuery, threeRows)),
    // A file that is not a database is left exactly as it was.
    Case("NotADatabaseExport", {"/e"})
        .catalogue("{}")
        .prepare(notADatabase)
        .prints(steps(exportDelete))
        .errors(notADatabaseHint)
        .exits(1),
    Case("NotADatabaseSync", {"/u"})
        .catalogue("{}")
        .prepare(notADatabase)
        .prints(steps(syncReset))
        .errors(notADatabaseHint)
        .exits(1),
    Case("NotADatabaseQuery", {"/s", "select * from files"})
        .prepare(notADatabase)
        .prints(closeLine())
        .errors("SQL error: file is not a database\n")
        .exits(1),
    // A `files` table of another program: a sync stops at its mark, before
    // touching a row; an export empties it (its first step), reports every
    // insert, sums them up and fails.
    Case("OtherColumnsSync", {"/u"})
        .setup("CREATE TABLE files (x); INSERT INTO files VALUES ('kept');")
        .catalogue(R"({"files": [{"filename": "A.ZIP"}]})")
        .prints(steps(syncReset))
        .errors(std::string("SQL error: no such column: syncflag") + hint)
        .exits(1),
    Case("OtherColumnsExport", {"/e"})
        .setup("CREATE TABLE files (x); INSERT INTO files VALUES ('gone');")
        .catalogue(
            R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})")
        .prints(std::string(openLine()) + link + fullStart + progress(2, 0) +
                unwrittenLine(2, Unwritten::Export) + report + hangup +
                closeLine())
        .errors("SQL error: table files has no column named area\n"
                "SQL error: table files has no column named area\n")
        .exits(1)
        .rows("select * from files", ""),
};

class DatabaseFaults : public ::testing::TestWithParam<DatabaseFault> {};

TEST_P(DatabaseFaults, Run) {
  const Case& c = GetParam().expected;
  Invocation run = c.run;
  if (GetParam().asNobody) {
    SKIP_UNLESS_NATIVE("runs as another user");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    runAsNobody(run);
  }
  // What a case without rows holds the run to: the file's bytes as laid.
  std::string before;
  if (!c.dbQuery) {
    Invocation probe = run;
    probe.args = {"/nothing"};  // matches no switch: the file is not opened
    probe.inChild = nullptr;
    const Outcome laid = runProgram(probe);
    before = readFile(laid.folder, "fileshelf.db");
  }
  const Outcome got = runProgram(run);
  EXPECT_EQ(maskTiming(got.out), banner() + c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
  if (c.dbQuery) {
    EXPECT_EQ(queryDatabase(got.folder, c.dbQuery), c.dbRows);
    if (c.dbRows != "<no database>") {
      EXPECT_EQ(integrity(got.folder), "ok\n");
    }
  } else {
    EXPECT_EQ(readFile(got.folder, "fileshelf.db"), before);
  }
}

E2E_CASES(DatabaseFaults, databaseFaults);

}  // namespace
}  // namespace e2e
