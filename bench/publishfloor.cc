// The publish floor: SQLite's own cost of a publish, and nothing else.
//
//   publishfloor DATABASE COPY TARGET
//
// Copies DATABASE with VACUUM INTO into COPY (absent or empty), counts the
// rows that a sync left marked on COPY, then copies COPY into TARGET with
// the online backup in one step, on a connection of its own, waiting for
// TARGET's readers as the program does: its wait (defaultPublishWait) in
// its own tries and busy handler (backupWhileRead); every step with
// SQLite's defaults, the page cache too. Then removes COPY. No checks of
// the target, no publish.sql, no console: what is left of /p when its own
// work is taken away. Exit status 0, or 1 with SQLite's text on standard
// error.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "catalogue/backup.h"
#include "catalogue/publish.h"

namespace {

int failed(sqlite3* db, const char* what) {
  fprintf(stderr, "publishfloor: %s: %s\n", what, sqlite3_errmsg(db));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: publishfloor DATABASE COPY TARGET\n");
    return 2;
  }
  sqlite3* live = nullptr;
  if (sqlite3_open_v2(argv[1], &live, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    return failed(live, argv[1]);
  char* vacuum = sqlite3_mprintf("VACUUM INTO %Q;", argv[2]);
  if (sqlite3_exec(live, vacuum, nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed(live, "VACUUM INTO");
  sqlite3_free(vacuum);
  sqlite3_close(live);

  sqlite3* copy = nullptr;
  sqlite3* target = nullptr;
  if (sqlite3_open_v2(argv[2], &copy, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    return failed(copy, argv[2]);
  if (sqlite3_exec(copy, "select count(*) from files where syncflag = 1;",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed(copy, "count");
  if (sqlite3_open_v2(argv[3], &target,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK)
    return failed(target, argv[3]);
  if (backupWhileRead(target, copy, defaultPublishWait) != SQLITE_DONE)
    return failed(target, "backup");
  sqlite3_close(target);
  sqlite3_close(copy);
  unlink(argv[2]);
  return 0;
}
