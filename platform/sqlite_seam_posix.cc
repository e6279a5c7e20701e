// The POSIX side of the seam on SQLite's file calls: its unix file layer's
// calls that take a path ("open", "access", "stat", "lstat", "readlink",
// "unlink", "openDirectory"), replaced by ones that show the check what
// the system opened, and that make the calls for a confined file relative
// to the descriptor of its folder. The full path that SQLite names a file
// by is its own (it makes a relative path absolute with getcwd and takes
// "." and ".." by name), so a confined file is given to it absolute and
// matched by that text; nothing else goes through getcwd.
#include "platform/sqlite_seam.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The check and the confined file, set by checkDatabaseOpens and
// confineDatabaseFile and read by the calls below, which SQLite calls
// through its own table with nothing of the caller's: so process-wide.
OpenCheck openCheck = nullptr;
int confinedFolder = -1;
std::string confinedPath;  // the folder's path and the file's name

// The system's own calls, as SQLite's table held them before.
using OpenCall = int (*)(const char*, int, int);
using AccessCall = int (*)(const char*, int);
using StatCall = int (*)(const char*, struct stat*);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);
using UnlinkCall = int (*)(const char*);
using OpenFolderCall = int (*)(const char*, int*);
OpenCall systemOpen = nullptr;
AccessCall systemAccess = nullptr;
StatCall systemStat = nullptr;
StatCall systemLstat = nullptr;
ReadlinkCall systemReadlink = nullptr;
UnlinkCall systemUnlink = nullptr;
OpenFolderCall systemOpenFolder = nullptr;

// The name in the confined folder that `path` is, when it is the confined
// file or a companion of it (the file's name, '-' and more, in the same
// folder); null otherwise.
const char* confinedName(const char* path) {
  if (confinedFolder < 0) return nullptr;
  const size_t length = confinedPath.size();
  if (strncmp(path, confinedPath.c_str(), length) != 0) return nullptr;
  const char* rest = path + length;
  if (*rest != '\0' && (*rest != '-' || strchr(rest, '/'))) return nullptr;
  return path + confinedPath.rfind('/') + 1;
}

// SQLite's "open": the system's open (relative to the confined folder for
// a confined file), then the check on what it opened, before SQLite has
// the descriptor.
int checkedOpen(const char* path, int flags, int mode) {
  const char* name = confinedName(path);
  const int file = name ? openat(confinedFolder, name, flags, mode)
                        : systemOpen(path, flags, mode);
  if (file < 0 || !openCheck) return file;
  FileIdentity opened;
  std::string error;
  if (!openFileFacts(file, &opened, &error)) {
    const int reason = errno;
    close(file);
    errno = reason;
    return -1;
  }
  if (openCheck(path, opened,
                name ? OpenedWhere::inFolder : OpenedWhere::unconfined))
    return file;
  close(file);
  errno = EPERM;
  return -1;
}

int confinedAccess(const char* path, int mode) {
  const char* name = confinedName(path);
  return name ? faccessat(confinedFolder, name, mode, 0)
              : systemAccess(path, mode);
}

int confinedStat(const char* path, struct stat* status) {
  const char* name = confinedName(path);
  return name ? fstatat(confinedFolder, name, status, 0)
              : systemStat(path, status);
}

int confinedLstat(const char* path, struct stat* status) {
  const char* name = confinedName(path);
  return name ? fstatat(confinedFolder, name, status, AT_SYMLINK_NOFOLLOW)
              : systemLstat(path, status);
}

ssize_t confinedReadlink(const char* path, char* buffer, size_t size) {
  const char* name = confinedName(path);
  return name ? readlinkat(confinedFolder, name, buffer, size)
              : systemReadlink(path, buffer, size);
}

int confinedUnlink(const char* path) {
  const char* name = confinedName(path);
  return name ? unlinkat(confinedFolder, name, 0) : systemUnlink(path);
}

// SQLite's "openDirectory", which opens the folder of the file `path` to
// sync it: for a confined file, a descriptor of the folder held.
int confinedOpenFolder(const char* path, int* folder) {
  if (!confinedName(path)) return systemOpenFolder(path, folder);
  *folder = fcntl(confinedFolder, F_DUPFD_CLOEXEC, 0);
  return *folder >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

// SQLite's table filled with the calls above, once: they pass every path
// but a confined file's to the system's own calls, and the check is
// looked at only while one is set.
bool installed = false;
bool install(std::string* error) {
  if (installed) return true;
  *error = "the database library's file layer takes no check";
  sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
  if (!files || files->iVersion < 3 || !files->xSetSystemCall ||
      !files->xGetSystemCall)
    return false;
  struct Call {
    const char* name;
    sqlite3_syscall_ptr* system;
    sqlite3_syscall_ptr replacement;
  };
  const Call calls[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr*>(&systemOpen),
       reinterpret_cast<sqlite3_syscall_ptr>(checkedOpen)},
      {"access", reinterpret_cast<sqlite3_syscall_ptr*>(&systemAccess),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedAccess)},
      {"stat", reinterpret_cast<sqlite3_syscall_ptr*>(&systemStat),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedStat)},
      {"lstat", reinterpret_cast<sqlite3_syscall_ptr*>(&systemLstat),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedLstat)},
      {"readlink", reinterpret_cast<sqlite3_syscall_ptr*>(&systemReadlink),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedReadlink)},
      {"unlink", reinterpret_cast<sqlite3_syscall_ptr*>(&systemUnlink),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedUnlink)},
      {"openDirectory",
       reinterpret_cast<sqlite3_syscall_ptr*>(&systemOpenFolder),
       reinterpret_cast<sqlite3_syscall_ptr>(confinedOpenFolder)},
  };
  for (const Call& call : calls) {
    *call.system = files->xGetSystemCall(files, call.name);
    if (!*call.system) return false;
  }
  for (const Call& call : calls)
    if (files->xSetSystemCall(files, call.name, call.replacement) !=
        SQLITE_OK) {
      // The calls set so far go back to the system's.
      for (const Call& back : calls)
        files->xSetSystemCall(files, back.name, *back.system);
      return false;
    }
  installed = true;
  return true;
}

}  // namespace

bool checkDatabaseOpens(OpenCheck check, std::string* error) {
  if (!install(error)) return false;
  openCheck = check;
  return true;
}

bool confineDatabaseFile(const HeldFolder* folder, const std::string& name,
                         std::string* error) {
  if (!install(error)) return false;
  confinedFolder = folder ? int(folder->handle) : -1;
  if (folder) confinedPath = folder->path + name;
  return true;
}
