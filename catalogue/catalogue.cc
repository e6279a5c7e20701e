// The catalogue connection state, the statement path, schema, maintenance
// steps and the SQL failure exit. No PRAGMA and no busy handler are set: a
// lock held by another process fails a statement at once, like any other
// failure.
#include "catalogue/catalogue.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "base/report.h"
#include "catalogue/textfunctions.h"
#include "platform/platform.h"

namespace {

// The process's one SQLite connection. Opened by openCatalogueQuietly,
// closed by closeCatalogueQuietly, sqlFailureExit or a failing end
// (closeCatalogueAtFailingEnd); every statement of a run goes through it,
// which is why it is process-wide.
sqlite3* catalogueDb = nullptr;
// Result code of the latest open or runStatement: SQLITE_OK is success.
int lastResult = SQLITE_OK;
// SQLite's error text for the latest failing runStatement, or null where
// SQLite gave none; released right after it is reported, or unreported by
// releaseSqlError.
char* lastErrorMessage = nullptr;

}  // namespace

const char* const createFilesTableSql =
    "CREATE TABLE IF NOT EXISTS `files`(`fileid` integer primary key "
    "autoincrement,`area` integer,`areaname` varchar(255),`filename` "
    "varchar(255),`description` text,`longdescription` text,`password` "
    "varchar(40),`privateid` integer,`size` integer,`filedate` "
    "text,`lastaccesseddate` text,`filetime` text,`lastaccessedtime` "
    "text,`neveroverwrite` char(3),`neverdelete` char(3),`freefile` "
    "char(3),`copybeforedownload` char(3),`offline` char(3),`failedscan` "
    "char(3),`freetime` char(3),`downloads` integer,`cost` "
    "integer,`uploader` varchar(30),`haslongdescription` "
    "char(3),`storedpath` varchar(80),`syncflag` integer default 0);";

namespace {

// Printed by closeCatalogue, and by closedFailureExit as the run's last
// line.
const char* const closeLine = "Close:   Disconnected from fileshelf.db\n";

}  // namespace

const char* sqliteVersion() { return sqlite3_libversion(); }

namespace {

// What a failing end runs while the connection is open (atFailingEnd):
// the connection closed, so that a transaction that the run's statements
// left open is rolled back and its journal removed, as at the end of a
// failed statement. A fatal end may come inside a statement (an
// allocation of the program that fails in a row's callback), and
// sqlite3_close refuses a connection that has one: it is finalized first,
// which is safe because the run never returns into it.
void closeCatalogueAtFailingEnd() {
  if (!catalogueDb) return;
  while (sqlite3_stmt* running = sqlite3_next_stmt(catalogueDb, nullptr))
    sqlite3_finalize(running);
  closeCatalogueQuietly();
}

}  // namespace

void openCatalogueQuietly() {
  atFailingEnd(closeCatalogueAtFailingEnd);
  lastResult = sqlite3_open("fileshelf.db", &catalogueDb);
  if (lastResult == SQLITE_OK) lastResult = registerTextFunctions(catalogueDb);
  // Kept: the blank before the line feed, which operators' logs and
  // scripts match.
  if (lastResult != SQLITE_OK)
    fatal(stdout, "Error: Can't open fileshelf.db \n");
}

void openCatalogue() {
  openCatalogueQuietly();
  printf("Open:    Successfully Connected to fileshelf.db\n");
}

void openExistingCatalogue() {
  atFailingEnd(closeCatalogueAtFailingEnd);
  lastResult = sqlite3_open_v2("fileshelf.db", &catalogueDb,
                               SQLITE_OPEN_READWRITE, nullptr);
  if (lastResult == SQLITE_OK) lastResult = registerTextFunctions(catalogueDb);
  if (lastResult != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(catalogueDb);
    sqlite3_close(catalogueDb);
    catalogueDb = nullptr;
    FileIdentity there;
    std::string error;
    if (examinePath("fileshelf.db", Links::followed, &there, &error) &&
        there.kind == PathKind::none)
      fatal(stdout,
            "Error: Can't open fileshelf.db: there is none in this "
            "folder\n");
    fatal(stdout, "Error: Can't open fileshelf.db: %s\n", reason.c_str());
  }
  printf("Open:    Successfully Connected to fileshelf.db\n");
}

void closeCatalogueQuietly() {
  sqlite3_close(catalogueDb);
  catalogueDb = nullptr;
  cancelAtFailingEnd(closeCatalogueAtFailingEnd);
}

void closeCatalogue() {
  closeCatalogueQuietly();
  printf("%s", closeLine);
}

bool runStatement(const char* sql, RowCallback callback) {
  if (!sql) {
    // sqlite3_exec would run a null text as an empty one, and succeed.
    lastResult = SQLITE_NOMEM;
    lastErrorMessage = nullptr;
    return false;
  }
  lastResult =
      sqlite3_exec(catalogueDb, sql, callback, nullptr, &lastErrorMessage);
  return lastResult == SQLITE_OK;
}

int lastSystemError() { return sqlite3_system_errno(catalogueDb); }

void releaseSqlError() {
  sqlite3_free(lastErrorMessage);
  lastErrorMessage = nullptr;
}

void reportSqlError(const char* hint) {
  reportError("SQL error: %s%s\n",
              lastErrorMessage ? lastErrorMessage : sqlite3_errstr(lastResult),
              hint);
  releaseSqlError();
}

void sqlFailureExit(const char* hint) {
  reportSqlError(hint);
  closedFailureExit();
}

void closedFailureExit() {
  closeCatalogueQuietly();
  fatal(stdout, "%s", closeLine);
}

namespace {

// One maintenance step: opening message (or none), statement, success
// message, or the SQL failure exit.
void runMaintenance(const char* opening, const char* sql, const char* success) {
  if (opening) printf("%s", opening);
  if (!runStatement(sql)) sqlFailureExit();
  printf("%s", success);
}

}  // namespace

void createFilesTable() {
  runMaintenance(nullptr, createFilesTableSql,
                 "Create:  Successfully Created Files Table\n");
}

void createIndexes() {
  runMaintenance("Create:  Creating Standard Indexes on Files Table\n",
                 "CREATE INDEX IF NOT EXISTS fa ON files (filename,area);"
                 "CREATE INDEX IF NOT EXISTS desc ON files (description);",
                 "Create:  Successfully Created Standard Indexes on Files "
                 "Table\n");
}

void dropIndexes() {
  // Kept: "Indexs" is the spelling that operators' logs and scripts match.
  runMaintenance(nullptr, "DROP INDEX IF EXISTS fa;DROP INDEX IF EXISTS desc;",
                 "Drop:    Successfully Dropped Standard Indexs on Files "
                 "Table\n");
}

void reindexCatalogue() {
  runMaintenance("ReIndex: ReIndexing fileshelf.db\n", "REINDEX;",
                 "Done:    Successfully ReIndexed fileshelf.db\n");
}

void vacuumCatalogue() {
  // Kept: "Vacuumming" is the spelling that operators' logs and scripts
  // match.
  runMaintenance("Vacuum:  Vacuumming fileshelf.db\n", "VACUUM;",
                 "Done:    Successfully Vacuumed fileshelf.db\n");
}

void analyzeCatalogue() {
  runMaintenance("Analyze: Analyze fileshelf.db\n", "ANALYZE;",
                 "Done:    Successfully Analyzed fileshelf.db\n");
}
