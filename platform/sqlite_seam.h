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
// path as SQLite named it (UTF-8) and the identity of what was opened.
// When the check returns false the file is closed again and the open fails
// as one that the system refuses (EPERM; on Windows ERROR_FILE_INVALID),
// which SQLite reports as a file it cannot open. One check for the whole
// process; null ends it. Fails when SQLite's file layer takes no such
// check.
using OpenCheck = bool (*)(const std::string& path,
                           const FileIdentity& opened);
bool checkDatabaseOpens(OpenCheck check, std::string* error);
