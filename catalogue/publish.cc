// The publish step. fileshelf.db is read once, by VACUUM INTO on the
// catalogue's own connection (no busy handler, no PRAGMA, as every step
// of it); everything after that works on the private copy, which is one
// snapshot: the marks are counted on it, the operator's publish.sql runs
// on it, and the backup copies it. Only the last step touches the pages'
// file, on a connection of its own that waits for the pages' readers.
#include "catalogue/publish.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/trusted.h"
#include "catalogue/backup.h"
#include "catalogue/catalogue.h"
#include "catalogue/textfunctions.h"
#include "platform/platform.h"
#include "platform/sqlite_seam.h"

namespace {

// The run's private folder in the account's temporary folder, the lock
// that tells other runs it is in use, and the connection of the private
// copy inside it, set by makePrivateCopy; process-wide so that every
// fatal end, wherever it happens (an Error line, an allocation that
// fails), removes them before the run ends.
std::string privateFolder;
intptr_t folderLock = 0;
bool folderLocked = false;
sqlite3* copyDb = nullptr;

// What a run keeps in its private folder: the lock it holds while it
// runs, and the mark it makes once it holds the lock and removes before
// it lets go. A folder with the mark whose lock no one holds is a run's
// that was killed.
const char* const folderStem = "fileshelf-private-";
const char* const lockName = "lock";
const char* const markName = "mark";
// The stem of the private copies that earlier versions made directly in
// the temporary folder.
const char* const oldCopyStem = "fileshelf-publish-";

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

// Removes everything in the private folder `folder` (with its closing
// separator) but its mark and its lock, trying every entry, so that the
// copy goes whatever else stays; returns whether all went, with `error`
// naming the first that stayed.
bool emptyPrivateFolder(const std::string& folder, std::string* error) {
  std::vector<std::string> names;
  bool removed = listFolder(folder, &names, error);
  for (const std::string& name : names) {
    if (name == markName || name == lockName) continue;
    std::string reason;
    if (!removeTree(folder + name, &reason) && removed) {
      *error = reason;
      removed = false;
    }
  }
  return removed;
}

// Closes the private copy and removes the private folder with all that is
// in it (the copy, its journal, whatever else SQLite or publish.sql made
// beside it), then the mark, then lets go of the lock. Returns whether
// the folder is gone; prints a line naming it when it is not, and leaves
// the mark, so that the next run removes what is left.
bool discardPrivateCopy() {
  sqlite3_close(copyDb);
  copyDb = nullptr;
  if (privateFolder.empty()) return true;
  // privateFolder is cleared only once the folder is handled, so that an
  // allocation that fails on the way ends the run through the failing
  // end's removal, which then starts again from the top.
  const std::string& folder = privateFolder;
  const std::string mark = folder + markName, lock = folder + lockName;
  std::string error;
  bool removed = emptyPrivateFolder(folder, &error);
  if (removed) removed = removeFile(mark, &error);
  if (folderLocked) {
    folderLocked = false;
    std::string releasing;
    if (!releaseLockFile(folderLock, lock, &releasing) && removed) {
      error = releasing;
      removed = false;
    }
  }
  if (removed) removed = removeTree(folder, &error);
  if (!removed)
    printf("Error: Can't remove the private folder %s: %s\n", folder.c_str(),
           error.c_str());
  privateFolder.clear();
  return removed;
}

// What a failing end runs while the private copy exists (atFailingEnd):
// its removal, whose lines, if any, follow the run's Error line.
void discardPrivateCopyAtFailingEnd() { discardPrivateCopy(); }

// The end of a failed publish: `line` (an Error line, or "" after a
// report of its own), the copy removed (by the failing end that
// makePrivateCopy registered), the catalogue closed with its Close line,
// exit status 1.
[[noreturn]] void publishFailureExit(const std::string& line) {
  printf("%s", line.c_str());
  closedFailureExit();
}

// A failed statement on the private copy: SQLite's text on standard error
// as every SQL error, then `line`.
[[noreturn]] void copySqlFailureExit(char* message, const std::string& line) {
  reportError("SQL error: %s\n", message ? message : sqlite3_errmsg(copyDb));
  sqlite3_free(message);
  publishFailureExit(line);
}

// The end of a run that meets something else than a file at `path`:
// "Error: Can't <doing> <path>: it is a folder" (or "not a file").
[[noreturn]] void notAFileExit(const char* doing, const std::string& path,
                               PathKind kind) {
  publishFailureExit(
      std::string("Error: Can't ") + doing + " " + path + ": it is " +
      (kind == PathKind::folder ? "a folder" : "not a file") + "\n");
}

// What was found at the pages' file and at fileshelf.db when they were
// checked, and what the opens of the pages' file's connection met since:
// SQLite opens PATH and its journal by name, so the folder of PATH is held
// as it was checked, SQLite's calls for both are confined to it, and each
// file that it opens for that connection is held to what was checked
// before SQLite writes a byte of it (checkTargetOpen).
struct Target {
  std::string path;
  HeldFolder folder;         // PATH's folder, as it was checked
  std::string name;          // PATH's last name in it
  bool existed = false;      // a file was at PATH when it was checked
  FileIdentity checked;      // that file
  FileIdentity live;         // fileshelf.db
  bool opening = false;      // the next open is PATH's own, not its journal's
  bool made = false;         // this run created PATH
  FileIdentity madeFile;     // the file it created
  bool journalSeen = false;  // a journal of PATH was opened
  std::string journalPath;   // as SQLite named it
  FileIdentity journal;
  std::string refused;  // the file that the check refused, if any
};
Target target;

// Whether SQLite named `path` as a database's journal.
bool isJournal(const std::string& path) {
  const std::string suffix = "-journal";
  return path.size() > suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file of this run's own making: a regular file of one name that the
// account owns, neither fileshelf.db nor the file checked at PATH.
bool newOwnFile(const FileIdentity& opened) {
  return opened.kind == PathKind::file && opened.names == 1 &&
         !opened.otherOwner && !sameIdentity(opened, target.live) &&
         !(target.existed && sameIdentity(opened, target.checked)) &&
         !(target.made && sameIdentity(opened, target.madeFile));
}

// The check of each file that SQLite opens for the pages' connection: PATH
// is the very file checked (or, when there was none, a new empty file of
// this run's own), its journal a new file of its own, never a link's
// target, a second name or a file of another account, and both in PATH's
// folder as it was checked; the folders that SQLite opens to sync them
// pass.
bool checkTargetOpen(const std::string& path, const FileIdentity& opened,
                     OpenedWhere where) {
  bool passes = false;
  if (where == OpenedWhere::outsideFolder ||
      (target.opening && where != OpenedWhere::inFolder)) {
    passes = false;
  } else if (target.opening) {
    passes = opened.kind == PathKind::file &&
             !sameIdentity(opened, target.live) &&
             (target.existed ? sameIdentity(opened, target.checked)
                             : newOwnFile(opened) && opened.size == 0);
    if (passes && !target.existed) {
      target.made = true;
      target.madeFile = opened;
    }
  } else if (opened.kind == PathKind::folder) {
    passes = true;
  } else {
    passes = newOwnFile(opened);
    if (passes && isJournal(path)) {
      target.journalSeen = true;
      target.journalPath = path;
      target.journal = opened;
    }
  }
  // And the name itself in the folder is that file, not a link that led
  // to it: a link that the system followed (a reparse point; a link made
  // where a new file was to be created) leads elsewhere.
  FileIdentity named;
  std::string error;
  if (passes && opened.kind == PathKind::file) {
    passes = (where == OpenedWhere::inFolder
                  ? entryIdentity(target.folder,
                                  path.substr(target.folder.path.size()),
                                  &named, &error)
                  : examinePath(path, Links::notFollowed, &named, &error)) &&
             named.kind == PathKind::file && sameIdentity(named, opened);
  }
  if (!passes && target.refused.empty()) target.refused = path;
  return passes;
}

// The end of a run that finds PATH's folder out of reach, or a link on
// the way to it.
[[noreturn]] void folderFailureExit(const std::string& path, bool linked,
                                    const std::string& error) {
  publishFailureExit(
      "Error: Can't publish to " + path + ": " +
      (linked ? "a folder on its path is a link; name the folder itself"
              : error) +
      "\n");
}

// The pages' file must be another file than the catalogue, and a file of
// its own name: not a link that the web folder's owner could point at
// fileshelf.db or anywhere the job's account may write, nor a second name
// of a file, nor another account's file. Its folder is held from here on,
// reached from the root without a link on the way. Keeps what it found
// for the checks of the opens.
void refuseTarget(const std::string& path) {
  releaseFolder(&target.folder);
  target = Target();
  target.path = path;
  FileIdentity named;
  std::string error;
  if (!examinePath(path, Links::notFollowed, &named, &error))
    publishFailureExit("Error: Can't publish to " + path + ": " + error + "\n");
  if (named.link)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is a link, not a file of its own\n");
  // The catalogue's file as its connection opened it, through a link too.
  if (!examinePath("fileshelf.db", Links::followed, &target.live, &error))
    publishFailureExit("Error: Can't publish to " + path + ": " + error + "\n");
  if (named.kind != PathKind::none && named.kind != PathKind::file)
    notAFileExit("publish to", path, named.kind);
  if (named.kind == PathKind::file && sameIdentity(named, target.live))
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is fileshelf.db itself\n");
  // A folder that cannot be reached at all (none there, no right to
  // search it) is left to SQLite's own open, which says why; nothing can
  // then be opened in it but by name, and the check of that open refuses
  // what is found.
  bool linked = false;
  if (!holdFolderOf(path, &target.folder, &target.name, &linked, &error) &&
      (linked || named.kind != PathKind::none))
    folderFailureExit(path, linked, error);
  if (named.kind == PathKind::none) return;
  if (!entryIdentity(target.folder, target.name, &target.checked, &error))
    publishFailureExit("Error: Can't publish to " + path + ": " + error + "\n");
  if (target.checked.kind != PathKind::file)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is a link, not a file of its own\n");
  // The operator's file: another name of it may be another account's way
  // in, and another account's file is theirs to publish to.
  if (target.checked.names != 1)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it has a second name, not a file of its own\n");
  if (target.checked.otherOwner)
    publishFailureExit("Error: Can't publish to " + path +
                       ": it is another account's file, not a file of its "
                       "own\n");
  target.existed = true;
}

// Whether `facts` are of a regular file of the account's own, not a link.
bool ownFile(const FileIdentity& facts) {
  return facts.kind == PathKind::file && !facts.link && !facts.otherOwner;
}

// What killed runs of this account left in the temporary folder `folder`:
// the private folders whose mark is there while no run holds their lock,
// and the private copies of earlier versions (with their journals). Others
// may make entries of the same names there, and move folders of the
// account's in: a folder is a run's only where it is the account's own,
// not a link, and private as a run makes it, and its mark the account's
// own regular file; anything else is left alone, and said nowhere. Such a
// folder goes with all that it holds. The mark is looked at again once the
// lock is found free: a run that ends removes its mark before it lets go
// of the lock, so a mark still there is a killed run's. What cannot be
// removed stays for the next run; it is not this run's failure.
void removeLeftovers(const std::string& folder) {
  std::vector<std::string> names;
  std::string error;
  if (!listFolder(folder, &names, &error)) return;
  const std::string separator(1, folder.back());
  for (const std::string& name : names) {
    const std::string path = folder + name;
    FileIdentity found;
    if (name.compare(0, strlen(oldCopyStem), oldCopyStem) == 0) {
      if (examinePath(path, Links::notFollowed, &found, &error) &&
          ownFile(found))
        removeFile(path, &error);
      continue;
    }
    if (name.compare(0, strlen(folderStem), folderStem) != 0) continue;
    if (!examinePath(path, Links::notFollowed, &found, &error) ||
        found.kind != PathKind::folder || found.link || found.otherOwner ||
        !found.privateFolder)
      continue;
    // Inside a folder of the account's own no one else makes files, and
    // the files a run makes there may have the owner that the system gives
    // new files (on Windows an administrator's are the Administrators'),
    // which counts as the account's.
    const std::string mark = path + separator + markName;
    FileIdentity marked;
    bool held = true;
    if (!examinePath(mark, Links::notFollowed, &marked, &error) ||
        !ownFile(marked) ||
        !lockHeld(path + separator + lockName, &held, &error) || held ||
        !examinePath(mark, Links::notFollowed, &marked, &error) ||
        !ownFile(marked))
      continue;
    // The mark goes last, so that a run killed while it removes them
    // leaves them for the next.
    if (emptyPrivateFolder(path + separator, &error)) removeTree(path, &error);
  }
}

// VACUUM INTO a new file in a new private folder of the account's
// temporary folder: a copy of the whole catalogue as one snapshot, rebuilt
// page by page, so that it holds no freed bytes of rows deleted or
// rewritten in fileshelf.db. The folder is the account's alone, so that no
// one else can read the copy, or place a journal of their own beside it
// for SQLite to read back into it.
void makePrivateCopy() {
  printf("Publish: Copying fileshelf.db into a private copy\n");
  std::string temporary, error;
  if (!temporaryFolder(&temporary, &error))
    publishFailureExit("Error: Can't find the temporary folder: " + error +
                       "\n");
  removeLeftovers(temporary);
  // Registered before the folder is made, so that a fatal end at any point
  // after (an allocation that fails) removes it; makePrivateFolder sets
  // privateFolder without allocating once the folder exists.
  atFailingEnd(discardPrivateCopyAtFailingEnd);
  if (!makePrivateFolder(temporary, folderStem, &privateFolder, &error))
    publishFailureExit("Error: Can't make a private folder in " + temporary +
                       ": " + error + "\n");
  const std::string folder = privateFolder;
  if (!createLockFile(folder + lockName, &folderLock, &error))
    publishFailureExit("Error: Can't lock the private folder " + folder + ": " +
                       error + "\n");
  folderLocked = true;
  int mark = -1;
  if (!openSharedFile((folder + markName).c_str(), &mark, &error) ||
      !closeFile(mark, &error))
    publishFailureExit("Error: Can't mark the private folder " + folder + ": " +
                       error + "\n");
  const std::string privateCopy = folder + "fileshelf.db";
  char* sql = sqlite3_mprintf("VACUUM INTO %Q;", privateCopy.c_str());
  const bool copied = runStatement(sql);
  sqlite3_free(sql);
  if (!copied) {
    const int code = lastSystemError();
    reportSqlError();
    publishFailureExit(
        "Error: Can't copy fileshelf.db into " + privateCopy +
        (code != 0 ? ": " + systemErrorText(code, "the file") : "") + "\n");
  }
  // publish.sql may turn the server's texts into UTF-8 for the pages.
  if (sqlite3_open_v2(privateCopy.c_str(), &copyDb, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK ||
      registerTextFunctions(copyDb) != SQLITE_OK)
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
    copySqlFailureExit(message,
                       "Error: Can't count the rows marked by a "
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
  if (!trustedFolder(&folder, &error))
    publishFailureExit(std::string("Error: Can't look for ") +
                       publishScriptFile + ": the program's folder " + error +
                       "\n");
  const std::string script = folder + publishScriptFile;
  FileIdentity found;
  if (!examinePath(script, Links::followed, &found, &error))
    publishFailureExit("Error: Can't read " + script + ": " + error + "\n");
  if (found.kind == PathKind::none) return;
  if (found.kind != PathKind::file) notAFileExit("read", script, found.kind);
  std::string text;
  if (!readWholeFile(script, &text, &error))
    publishFailureExit("Error: Can't read " + script + ": " + error + "\n");
  printf("Publish: Running %s on the private copy\n", script.c_str());
  char* message = nullptr;
  if (sqlite3_exec(copyDb, text.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK)
    copySqlFailureExit(message,
                       "Error: " + script + " failed: nothing was published\n");
  if (sqlite3_exec(copyDb, "VACUUM;", nullptr, nullptr, &message) != SQLITE_OK)
    copySqlFailureExit(message, "Error: Can't vacuum the private copy after " +
                                    script + "\n");
}

// A first publish that fails removes what it made: PATH and its journal,
// and only while they are still the files it made.
void removeWhatWasMade() {
  if (!target.made) return;
  std::string error;
  FileIdentity now;
  if (target.journalSeen &&
      examinePath(target.journalPath, Links::notFollowed, &now, &error) &&
      sameIdentity(now, target.journal))
    removeFile(target.journalPath, &error);
  if (examinePath(target.path, Links::notFollowed, &now, &error) &&
      sameIdentity(now, target.madeFile) && now.kind == PathKind::file)
    removeFile(target.path, &error);
}

// The end of a failed write of the pages' file: its connection closed,
// the checks of its opens ended, a new PATH removed, then `line`.
[[noreturn]] void targetFailureExit(sqlite3* published,
                                    const std::string& line) {
  sqlite3_close(published);
  std::string error;
  checkDatabaseOpens(nullptr, &error);
  confineDatabaseFile(nullptr, "", &error);
  removeWhatWasMade();
  publishFailureExit(line);
}

// The line for a file that the checks of the opens refused.
std::string replacedLine(const std::string& path) {
  if (isJournal(target.refused))
    return "Error: Can't write " + path + ": its journal " + target.refused +
           " is not a file of its own (a link, a second name or another "
           "account's file); nothing was written\n";
  return "Error: Can't publish to " + path +
         ": another file took its place after it was checked; nothing was "
         "written\n";
}

// The written copy is still the file at PATH, reached by its name as the
// pages reach it: a file renamed over it, or a folder on its way swapped,
// while it was written is another file than the pages read. (No open was
// refused, so the line is the one of a file that took PATH's place.)
void refuseReplaced(const std::string& path) {
  const FileIdentity& written =
      target.existed ? target.checked : target.madeFile;
  FileIdentity now;
  std::string error;
  if (!examinePath(path, Links::notFollowed, &now, &error) ||
      now.kind != PathKind::file || !sameIdentity(now, written))
    publishFailureExit(replacedLine(path));
}

// The backup into the pages' file, on a connection of its own with
// SQLite's own page cache. It waits up to `seconds` for the pages' readers
// in tries of about a second, so that new readers wait for a try, never
// for the whole wait; a read under way finishes first.
void writePublished(const std::string& path, int seconds) {
  printf("Publish: Writing %s, waiting up to %d seconds for its readers\n",
         path.c_str(), seconds);
  // A log read while the run waits shows what it waits for.
  fflush(stdout);
  std::string error;
  const bool held = target.folder.handle != -1;
  if (!checkDatabaseOpens(checkTargetOpen, &error) ||
      (held && !confineDatabaseFile(&target.folder, target.name, &error)))
    publishFailureExit("Error: Can't open " + path + ": " + error + "\n");
  // No link on the way to PATH (POSIX), and no file made where PATH was
  // found: only the file checked is opened then.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW |
                    (target.existed ? 0 : SQLITE_OPEN_CREATE);
  sqlite3* published = nullptr;
  target.opening = true;
  // By the full path of the folder held, which is how SQLite names the
  // file and its journal to the calls confined to that folder.
  const std::string full = held ? target.folder.path + target.name : path;
  const int opened = sqlite3_open_v2(full.c_str(), &published, flags, nullptr);
  target.opening = false;
  if (opened != SQLITE_OK) {
    if (!target.refused.empty())
      targetFailureExit(published, replacedLine(path));
    FileIdentity named;
    if (sqlite3_extended_errcode(published) == SQLITE_CANTOPEN_SYMLINK)
      targetFailureExit(
          published,
          examinePath(path, Links::notFollowed, &named, &error) && named.link
              ? "Error: Can't publish to " + path +
                    ": it is a link, not a file of its own\n"
              : "Error: Can't publish to " + path +
                    ": a folder on its path is a link; name the folder "
                    "itself\n");
    targetFailureExit(published, "Error: Can't open " + path + ": " +
                                     failureText(published) + "\n");
  }
  int result = backupWhileRead(published, copyDb, seconds);
  if (result == SQLITE_DONE) {
    if (sqlite3_close(published) == SQLITE_OK) {
      checkDatabaseOpens(nullptr, &error);
      confineDatabaseFile(nullptr, "", &error);
      refuseReplaced(path);
      return;
    }
    result = SQLITE_ERROR;
  }
  if (!target.refused.empty()) targetFailureExit(published, replacedLine(path));
  const std::string reason = failureText(published);
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED)
    targetFailureExit(published,
                      "Error: Can't write " + path +
                          ": it was still being read after waiting " +
                          std::to_string(seconds) +
                          " seconds; it stays the copy it was\n");
  targetFailureExit(published,
                    "Error: Can't write " + path + ": " + reason + "\n");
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
  const bool discarded = discardPrivateCopy();
  cancelAtFailingEnd(discardPrivateCopyAtFailingEnd);
  if (!discarded) publishFailureExit("");
  printf("Done:    Successfully Published fileshelf.db to %s\n", path.c_str());
}
