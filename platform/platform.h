// The platform layer: the few calls whose making differs between Windows
// and POSIX, under neutral names, each with one contract: a file written
// while other processes may read and write it, and the libraries loaded at
// run time. platform_posix.cc and platform_win32.cc give each side's
// making; nothing of either system's types shows through this header.
#pragma once

#include <cstddef>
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

// The Wildcat! client library, bound at run time: the program starts and
// serves every switch that needs no server even where no library is
// installed, and needs no import library to be built.

// Loads the client library: on Windows wcsrv2.dll by the system's DLL
// search (the program's own folder first) less the current folder;
// elsewhere libwcsrv2.so from the program's own folder. Returns its handle
// and sets `loadedFrom` to the file that was loaded; or returns null and
// sets `problem` to one line saying what is missing and where it was
// looked for. Shows no dialog.
void* loadClientLibrary(std::string& loadedFrom, std::string& problem);

// The names under which a library may export the call `name`, whose
// arguments take `argumentBytes` bytes, in the order they are tried: the
// plain name, and on 32-bit Windows also the __stdcall decorations
// `name@N` and `_name@N`.
std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes);

// The address that `library` exports under `symbol`, or null.
void* findLibrarySymbol(void* library, const char* symbol);
