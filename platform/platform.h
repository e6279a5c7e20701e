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
