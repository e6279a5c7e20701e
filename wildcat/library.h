// The client library's file: its name, where it is looked for and in what
// order, the names under which its calls are exported, and every message
// about it. The platform layer gives the folders and loads by full path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Finds and loads the client library, wcsrv2.dll (libwcsrv2.so on POSIX):
// the first file of that name in the program's own folder, then in each of
// the system's library folders, loaded by its full path. The current
// folder is never looked in, nor a folder that cannot be known. Returns
// the library's handle and sets `loadedFrom` to its path; or returns null
// and sets `problem` to one line that says what is missing or wrong and
// where it was looked for. A file of that name that cannot be loaded ends
// the search: it is reported, not passed over.
void* loadClientLibrary(std::string& loadedFrom, std::string& problem);

// The names under which a library may export the call `name`, whose
// arguments take `argumentBytes` bytes, in the order they are tried: the
// plain name, and in the 32-bit Windows program also the __stdcall
// decorations `name@N` and `_name@N`.
std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes);

// Also for tests, which hold it to headers they build byte by byte: what
// the first bytes of a file say it is, for this program: a library
// for its machine; a Windows library of the other width (32 or 64 bits);
// a library of its platform's format for another machine; or nothing this
// platform loads at all.
enum class LibraryHeader { thisMachine, otherWidth, otherMachine, none };
LibraryHeader libraryHeader(const std::string& start);

// Whether the tables that an ELF header points to lie inside a file of
// `fileSize` bytes whose first bytes are `start`: the program headers (which
// `start` must hold too), the section headers, and the file bytes of each
// loaded segment. A loader maps those ranges; past the file's end they
// would end the program when touched.
bool elfTablesInside(const std::string& start, uint64_t fileSize);
