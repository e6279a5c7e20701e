// The seam on SQLite's own file calls: its default file layer takes its
// system calls from a table that a program may fill, and this layer puts
// a check of its own there. What the check decides belongs to the caller;
// this side only shows it what was opened. sqlite_seam_posix.cc and
// sqlite_seam_win32.cc give each side's making; the rest of platform/
// knows nothing of SQLite.
#pragma once

#include <string>

#include "platform/platform.h"

// While a check is set, each file that SQLite's default file layer opens
// (a database, its journal, a folder it syncs) is shown to it right after
// the system opened it and before SQLite reads or writes a byte of it: the
// path as SQLite named it (UTF-8), the identity of what was opened, and
// where it was opened: the confined file or a companion of it
// (confineDatabaseFile) in its folder or, on Windows, outside it, or any
// other file. When the check returns false the file is
// closed again and the open fails as one that the system refuses (EPERM;
// on Windows ERROR_FILE_INVALID), which SQLite reports as a file it cannot
// open. One check for the whole process; null ends it. Fails when
// SQLite's file layer takes no such check.
enum class OpenedWhere {
  unconfined,     // not the confined file nor a companion of it
  inFolder,       // the confined file or a companion, in its folder
  outsideFolder,  // the same by name, found elsewhere (Windows)
};
using OpenCheck = bool (*)(const std::string& path, const FileIdentity& opened,
                           OpenedWhere where);
bool checkDatabaseOpens(OpenCheck check, std::string* error);

// While a file is confined, the file calls that SQLite's default file
// layer makes for the file `name` of the held folder `folder`, and for its
// companions (its name, '-' and more: its journal), reach that folder and
// no other, whatever is done to the names on the way to it. SQLite must
// be given the file by its full path, folder->path + name, which is also
// the path that its own full-path call gives back. On POSIX every such
// call (open, access, stat, lstat, readlink, unlink, and the open of the
// folder for a sync) is made relative to the folder's descriptor; on
// Windows each file that SQLite opens under such a name is held to the
// folder by the final path of its handle, and the check is shown whether
// it lies there (a file of such a name opened while no check is set is
// not held to it). One file for the whole process; null ends it. Fails when
// SQLite's file layer takes no such calls.
bool confineDatabaseFile(const HeldFolder* folder, const std::string& name,
                         std::string* error);
