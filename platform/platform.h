// The platform layer: everything that differs between Windows and POSIX.
//
// On Windows the names below are the system's and the run-time's own
// (windows.h, stdlib.h, time.h, stdio.h). Elsewhere platform_posix.cc
// gives them with the same results, so the rest of the program is written
// once against the Windows interfaces and reads the same on both.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#else
// The Windows time stamp: 100-nanosecond intervals since 1601-01-01
// 00:00:00 UTC, as two 32-bit halves, low half first.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Calendar fields of a time stamp.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// Converts `fileTime` into calendar fields in UTC. Returns zero, and leaves
// `systemTime` untouched, for a stamp whose top bit is set.
int FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Calendar time in whole seconds since 1970-01-01 00:00:00 UTC; also
// stored in *timer unless it is null.
int64_t _time64(int64_t* timer);

// vsnprintf into `buffer` of `size` bytes. Returns the length written, or
// -1 (buffer "") if the text does not fit.
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
#endif

// True where the C++ library's text mode stores a line feed as CR LF by
// itself; elsewhere the HTML writer stores CR LF on its own.
extern const bool textModeWritesCRLF;

// Opens `stream` on `name` for writing in text mode, created or emptied,
// shared so that other processes may read or write the file meanwhile.
// The outcome is left in the stream's state.
void openSharedTextFile(std::ofstream& stream, const char* name);

// The Wildcat! client library, bound at run time: the program starts and
// serves every switch that needs no server even where no library is
// installed, and needs no import library to be built.

// Loads the client library: wcsrv2.dll by the system's DLL search (the
// program's own folder first), less the current folder, on Windows, libwcsrv2.so from the program's
// own folder elsewhere. Returns its handle and sets `loadedFrom` to the
// file that was loaded; or returns null and sets `problem` to one line
// saying what is missing and where it was looked for. Shows no dialog.
void* loadClientLibrary(std::string& loadedFrom, std::string& problem);

// The names under which a library may export the call `name`, whose
// arguments take `argumentBytes` bytes, in the order they are tried: the
// plain name, and on 32-bit Windows also the __stdcall decorations
// `name@N` and `_name@N`.
std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes);

// The address that `library` exports under `symbol`, or null.
void* findLibrarySymbol(void* library, const char* symbol);
