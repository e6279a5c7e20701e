// The POSIX side of the seam on SQLite's file calls: its unix file layer's
// "open", replaced by one that shows the check what the system opened.
#include "platform/sqlite_seam.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/open_identity.h"

namespace {

OpenCheck openCheck = nullptr;
using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

// SQLite's "open" while a check is set: the system's open, then the check
// on what it opened, before SQLite has the descriptor.
int checkedOpen(const char* path, int flags, int mode) {
  const int file = systemOpen(path, flags, mode);
  if (file < 0 || !openCheck) return file;
  FileIdentity opened;
  std::string error;
  if (!openFileIdentity(file, &opened, &error)) {
    const int reason = errno;
    close(file);
    errno = reason;
    return -1;
  }
  if (openCheck(path, opened)) return file;
  close(file);
  errno = EPERM;
  return -1;
}

}  // namespace

bool checkDatabaseOpens(OpenCheck check, std::string* error) {
  sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
  if (!files || files->iVersion < 3 || !files->xSetSystemCall ||
      !files->xGetSystemCall) {
    *error = "the database library's file layer takes no check";
    return false;
  }
  if (!systemOpen) {
    systemOpen =
        reinterpret_cast<OpenCall>(files->xGetSystemCall(files, "open"));
    if (!systemOpen) {
      *error = "the database library's file layer takes no check";
      return false;
    }
  }
  openCheck = check;
  const int set = files->xSetSystemCall(
      files, "open",
      check ? reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen)
            : reinterpret_cast<sqlite3_syscall_ptr>(systemOpen));
  if (set != SQLITE_OK) {
    openCheck = nullptr;
    *error = "the database library's file layer takes no check";
    return false;
  }
  return true;
}
