// The client library's file: its name, where it is looked for and in what
// order, the names under which its calls are exported, and the lines that
// say it was not found or is not a library that the program can load. The
// platform layer gives the folders, tells what kind of library a file is,
// and loads by full path; the reason a load failed is the platform's text
// (on Windows, its words for an import that failed), and a call that the
// library lacks is reported by the binding (wildcat/binding.cc).
#pragma once

#include <string>
#include <vector>

// Finds and loads the client library, wcsrv2.dll (libwcsrv2.so on POSIX):
// the first file of that name in the program's own folder, then in the
// system's library folder, the system's own folder and each absolute
// folder on PATH (where the system has them), loaded by its full path. The
// current folder is never looked in, nor a folder that cannot be known.
// Sets `library` to its handle and `loadedFrom` to its path; or fails with
// `error` set to one line that says what is missing or wrong and where it
// was looked for. A file of that name that cannot be loaded ends the
// search: it is reported, not passed over.
bool loadClientLibrary(void** library, std::string* loadedFrom,
                       std::string* error);
