// The platform layer: the few calls whose making differs between Windows
// and POSIX, under neutral names, each with one contract: a file written
// while other processes may read and write it, and the libraries loaded at
// run time. platform_posix.cc and platform_win32.cc give each side's
// making; nothing of either system's types shows through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file that other processes may open, read and write while it is being
// written, and that holds exactly the bytes written to it. Each call
// returns 0, or the system's error number of the call that failed.

// Opens `name` for writing in binary mode, created when absent and emptied
// when present, and sets `file` to its descriptor; `file` is left as it was
// when the open fails.
int openSharedFile(const char* name, int& file);
// Writes all `count` bytes at `bytes` to `file`, over as many writes as the
// system takes them in, retrying a write that a signal interrupted. On a
// failure the file holds the bytes that went before it.
int writeAll(int file, const char* bytes, size_t count);
// Closes `file`, which is closed afterwards whatever the result.
int closeFile(int file);

// Shared libraries loaded while the program runs, by their full paths.
// Paths are UTF-8 text on every platform: Windows takes them as wide
// characters at its calls, so no folder name is lost to a code page.

// The folder of the running program's own file, with its closing
// separator. Returns true; or false, with `reason` set to the system's
// text, when the system will not say (the folder is then unknown: there is
// no fallback to the current folder or to an empty one).
bool programFolder(std::string& folder, std::string& reason);

// The folders in which the system keeps libraries that programs share,
// each with its closing separator, in the system's own order: on Windows
// the system folder (the one that the program's file calls read: for a
// 32-bit program on 64-bit Windows, SysWOW64), the Windows folder, then
// pathFolders(). POSIX gives none: its loader keeps no list for a library
// loaded by its full path.
std::vector<std::string> systemLibraryFolders();

// Each entry of PATH that is an absolute folder (a drive letter, a colon
// and a separator, or a UNC path), in order, with its closing separator;
// the empty and the relative entries, which would name the current folder,
// are left out. None on POSIX, whose loader takes no folders from PATH.
std::vector<std::string> pathFolders();

// Whether anything, file or folder, is at `path`.
bool pathExists(const std::string& path);

// What is at `path`: nothing, a regular file (`size` set to its bytes), a
// folder, or something else (a pipe, a device, a socket).
enum class PathKind { none, file, folder, other };
PathKind pathKind(const std::string& path, uint64_t& size);

// Whether two folders, each with its closing separator, are named alike as
// the system compares names (on Windows without regard to case).
bool sameFolder(const std::string& first, const std::string& second);

// Up to `count` bytes from the start of the file at `path`: fewer for a
// shorter file, none for one that cannot be read (or a folder).
std::string fileStart(const std::string& path, size_t count);

// Loads the library at the full path `path`, every symbol it needs bound
// at once. The libraries that it needs in turn come from its own folder,
// the system folder and `neededFolders`, and from nowhere else, where the
// system can be told so (Windows 8, and Vista and 7 with their update);
// there, for the rest of the run, so does every library that is loaded by
// name alone (the program's own folder too). Elsewhere they come from its
// own folder first and never from the current one. Shows no dialog.
// Returns its handle, or null with `reason` set to the system's text for
// the failure.
void* loadLibrary(const std::string& path,
                  const std::vector<std::string>& neededFolders,
                  std::string& reason);

// The address that `library` exports under `symbol`, or null.
void* librarySymbol(void* library, const char* symbol);

// The wall clock in whole seconds since 1970, as a 64-bit count on every
// platform, so that it holds past 2038.
int64_t clockSeconds();

// Files as a whole, for a copy made in a private place and put where
// others read it. Each call returns whether it worked; on failure `error`
// is set to the system's text for the reason.

// Whether `first` and `second` are one file, whatever names lead to it (a
// symbolic or hard link, another drive letter or share): compared by the
// volume and the file's number on it, never by name. Sets `same`; fails
// when either cannot be examined (nothing is there, or it may not be
// read).
bool sameFile(const std::string& first, const std::string& second,
              bool* same, std::string* error);

// Whether the last name of `path` is itself a link (a symbolic link, or on
// Windows any reparse point, a junction too), not what it leads to. Sets
// `link`, false when nothing is there; fails when it cannot be examined.
bool isLink(const std::string& path, bool* link, std::string* error);

// The folder that the account keeps its temporary files in, with its
// closing separator: TMPDIR (when set and not empty) or /tmp on POSIX, the
// system's temporary path for the account on Windows.
bool temporaryFolder(std::string* folder, std::string* error);

// Creates a new, empty file in `folder` (with its closing separator) whose
// name begins with `stem` and that no file had before, readable and
// writable by the account alone where the system keeps such rights by
// file (POSIX; on Windows it takes the folder's). Sets `path` to it.
bool createUniqueFile(const std::string& folder, const std::string& stem,
                      std::string* path, std::string* error);

// Removes the file at `path`; nothing there counts as removed.
bool removeFile(const std::string& path, std::string* error);

// The whole of the file at `path` into `bytes`.
bool readWholeFile(const std::string& path, std::string* bytes,
                   std::string* error);

// The system's text for the error number `code` that a call of the
// system gave (errno on POSIX, the last-error code on Windows), as the
// database library reports it for its own file calls.
std::string systemErrorText(int code);
