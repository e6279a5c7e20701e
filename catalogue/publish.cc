// The publish step. fileshelf.db is read once, by VACUUM INTO on the
// catalogue's own connection (no busy handler, no PRAGMA, as every step
// of it); everything after that works on the private copy, which is one
// snapshot: the marks are counted on it, the operator's publish.sql runs
// on it, and the backup copies it. Only the last step touches the pages'
// file, on a connection of its own that waits for the pages' readers.
#include "catalogue/publish.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/report.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"

namespace {

// The private copy's path and its connection, set by makePrivateCopy;
// process-wide so that every failure exit, wherever it happens, removes
// the copy before the run ends.
std::string privateCopy;
sqlite3* copyDb = nullptr;

// The most seconds that sqlite3_busy_timeout takes as milliseconds.
constexpr int longestWait = 2147483;

// SQLite's text for the latest failure on `db`, with the system's reason
// where a file call of SQLite gave one.
std::string failureText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  const int code = sqlite3_system_errno(db);
  if (code != 0) text += " (" + systemErrorText(code, "the file") + ")";
  return text;
}

// Closes and removes the private copy and the journal that a statement on
// it may have left. Returns whether both are gone; prints a line naming
// the file that is not.
bool discardPrivateCopy() {
  sqlite3_close(copyDb);
  copyDb = nullptr;
  if (privateCopy.empty()) return true;
  bool removed = true;
  for (const std::string& file : {privateCopy, privateCopy + "-journal"}) {
    std::string error;
    if (!removeFile(file, &error)) {
      printf("Error: Can't remove the private copy %s: %s\n", file.c_str(),
             error.c_str());
      removed = false;
    }
  }
  privateCopy.clear();
  return removed;
}

// The end of a failed publish: `line` (an Error line, or "" after a
// report of its own), the copy removed, the catalogue closed with its
// Close line, exit status 1.
[[noreturn]] void publishFailureExit(const std::string& line) {
  printf("%s", line.c_str());
  discardPrivateCopy();
  closeCatalogue();
  exit(1);
}

// A failed statement on the private copy: SQLite's text on standard error
// as every SQL error, then `line`.
[[noreturn]] void copySqlFailureExit(char* message, const std::string& line) {
  reportError("SQL error: %s\n",
              message ? message : sqlite3_errmsg(copyDb));
  sqlite3_free(message);
  publishFailureExit(line);
}

// The end of a run that meets something else than a file at `path`:
// "Error: Can't <doing> <path>: it is a folder" (or "not a file").
[[noreturn]] void notAFileExit(const char* doing, const std::string& path,
                               PathKind kind) {
  publishFailureExit(std::string("Error: Can't ") + doing + " " + path +
                     ": it is " +
                     (kind == PathKind::folder ? "a folder" : "not a file") +
                     "\n");
}

// The pages' file must be another file than the catalogue, and a file of
// its own name: not a link that the web folder's owner could point at
// fileshelf.db or anywhere the job's account may write.
void refuseTarget(const std::string& path) {
  bool link = false;
  std::string error;
  if (!isLink(path, &link, &error))
    publishFailureExit("Error: Can't publish to " + path + ": " + error +
                       "\n");
  if (link)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is a link, not a file of its own\n");
  uint64_t size = 0;
  const PathKind kind = pathKind(path, size);
  if (kind == PathKind::none) return;
  if (kind != PathKind::file) notAFileExit("publish to", path, kind);
  bool same = false;
  if (!sameFile(path, "fileshelf.db", &same, &error))
    publishFailureExit("Error: Can't publish to " + path + ": " + error +
                       "\n");
  if (same)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is fileshelf.db itself\n");
}

// VACUUM INTO a new file in the account's temporary folder: a copy of the
// whole catalogue as one snapshot, rebuilt page by page, so that it holds
// no freed bytes of rows deleted or rewritten in fileshelf.db.
void makePrivateCopy() {
  printf("Publish: Copying fileshelf.db into a private copy\n");
  std::string folder, error;
  if (!temporaryFolder(&folder, &error))
    publishFailureExit("Error: Can't find the temporary folder: " + error +
                       "\n");
  if (!createUniqueFile(folder, "fileshelf-publish-", &privateCopy, &error))
    publishFailureExit("Error: Can't make a private copy in " + folder +
                       ": " + error + "\n");
  char* sql = sqlite3_mprintf("VACUUM INTO %Q;", privateCopy.c_str());
  const bool copied = runStatement(sql);
  sqlite3_free(sql);
  if (!copied) {
    const int code = lastSystemError();
    reportSqlError();
    publishFailureExit("Error: Can't copy fileshelf.db into " + privateCopy +
                       (code != 0 ? ": " + systemErrorText(code, "the file") : "") + "\n");
  }
  if (sqlite3_open_v2(privateCopy.c_str(), &copyDb, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK)
    publishFailureExit("Error: Can't open the private copy " + privateCopy +
                       ": " + failureText(copyDb) + "\n");
}

// A row still marked is a sync that did not finish (killed, crashed, or
// its sweep kept back): such a table may lack new files and hold gone
// ones, and never reaches the pages.
int countMarks(void* marks, int, char** values, char**) {
  *static_cast<long long*>(marks) = values[0] ? atoll(values[0]) : 0;
  return 0;
}

void refuseUnsettled() {
  long long marks = 0;
  char* message = nullptr;
  if (sqlite3_exec(copyDb, "select count(*) from files where syncflag = 1;",
                   countMarks, &marks, &message) != SQLITE_OK)
    copySqlFailureExit(message, "Error: Can't count the rows marked by a "
                                "sync in fileshelf.db\n");
  if (marks > 0)
    publishFailureExit(
        "Error: A sync did not finish: " + std::to_string(marks) +
        (marks == 1 ? " row" : " rows") +
        " of fileshelf.db still marked; run FILESHELF /u, then publish "
        "again\n");
}

// The operator's publish.sql, taken from the program's folder alone: the
// folder trusted for the client library, never the data folder, which
// others may be able to write, while the script's SQL can write any file
// that the job's account may. The copy is vacuumed again after it, so
// that rows it deletes leave no bytes either.
void runPublishScript() {
  std::string folder, error;
  if (!programFolder(&folder, &error))
    publishFailureExit("Error: Can't look for publish.sql: the program's "
                       "folder is unknown: " +
                       error + "\n");
  const std::string script = folder + "publish.sql";
  uint64_t size = 0;
  const PathKind kind = pathKind(script, size);
  if (kind == PathKind::none) return;
  if (kind != PathKind::file) notAFileExit("read", script, kind);
  std::string text;
  if (!readWholeFile(script, &text, &error))
    publishFailureExit("Error: Can't read " + script + ": " + error + "\n");
  printf("Publish: Running %s on the private copy\n", script.c_str());
  char* message = nullptr;
  if (sqlite3_exec(copyDb, text.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK)
    copySqlFailureExit(message, "Error: " + script +
                                    " failed: nothing was published\n");
  if (sqlite3_exec(copyDb, "VACUUM;", nullptr, nullptr, &message) !=
      SQLITE_OK)
    copySqlFailureExit(message, "Error: Can't vacuum the private copy after " +
                                    script + "\n");
}

// The backup into the pages' file. Its connection waits up to `seconds`
// for their readers, and its page cache holds every page it writes, so
// that the pages' file is locked against new readers only for the final
// write; a read under way finishes first, and new reads wait.
void writePublished(const std::string& path, int seconds) {
  printf("Publish: Writing %s, waiting up to %d seconds for its readers\n",
         path.c_str(), seconds);
  // A log read while the run waits shows what it waits for.
  fflush(stdout);
  sqlite3* published = nullptr;
  if (sqlite3_open_v2(path.c_str(), &published,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    const std::string reason = failureText(published);
    sqlite3_close(published);
    publishFailureExit("Error: Can't open " + path + ": " + reason + "\n");
  }
  sqlite3_busy_timeout(published, seconds * 1000);
  // Its pages and, where the old copy is larger, the old pages that the
  // journal keeps, with 1 MiB to spare.
  uint64_t copySize = 0, oldSize = 0;
  pathKind(privateCopy, copySize);
  pathKind(path, oldSize);
  const uint64_t kib = (copySize > oldSize ? copySize : oldSize) / 1024 + 1024;
  char* cacheSql = sqlite3_mprintf("PRAGMA cache_size = -%llu;",
                                   static_cast<unsigned long long>(kib));
  char* message = nullptr;
  if (sqlite3_exec(published, cacheSql, nullptr, nullptr, &message) !=
      SQLITE_OK) {
    sqlite3_free(cacheSql);
    const std::string reason = message ? message : failureText(published);
    sqlite3_free(message);
    sqlite3_close(published);
    publishFailureExit("Error: Can't write " + path + ": " + reason + "\n");
  }
  sqlite3_free(cacheSql);
  sqlite3_backup* backup =
      sqlite3_backup_init(published, "main", copyDb, "main");
  int result = SQLITE_ERROR;
  if (backup) {
    result = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
  }
  if (result == SQLITE_DONE) {
    if (sqlite3_close(published) == SQLITE_OK) return;
    result = SQLITE_ERROR;
  }
  const std::string reason = failureText(published);
  sqlite3_close(published);
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
    publishFailureExit("Error: Can't write " + path +
                       ": it was still being read after waiting " +
                       std::to_string(seconds) +
                       " seconds; it stays the copy it was\n");
  publishFailureExit("Error: Can't write " + path + ": " + reason + "\n");
}

}  // namespace

bool parsePublishWait(const char* text, int* seconds) {
  if (*text == '\0') return false;
  long long value = 0;
  for (const char* at = text; *at; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + (*at - '0');
    if (value > longestWait) return false;
  }
  *seconds = int(value);
  return true;
}

void publishCatalogue(const std::string& path, int seconds) {
  refuseTarget(path);
  makePrivateCopy();
  refuseUnsettled();
  runPublishScript();
  writePublished(path, seconds);
  if (!discardPrivateCopy()) publishFailureExit("");
  printf("Done:    Successfully Published fileshelf.db to %s\n", path.c_str());
}
