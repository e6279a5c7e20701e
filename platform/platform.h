// The platform layer: everything that differs between Windows and POSIX.
//
// On Windows the names below are the system's and the run-time's own
// (windows.h, stdlib.h, time.h, stdio.h). Elsewhere platform_posix.cc
// gives them with the same results, so the rest of the program is written
// once against the Windows interfaces and reads the same on both.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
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

// The system's file calls under the shared text file below. Opens `name`
// for writing in text mode, created or emptied, shared so that other
// processes may read or write the file meanwhile: a descriptor, or -1 with
// errno set.
int openTextFile(const char* name);
// One write of up to `count` bytes: how many were taken, or -1 with errno.
long writeTextFile(int file, const char* bytes, size_t count);
// 0, or -1 with errno set.
int closeTextFile(int file);

// An output file stream on a shared text file that keeps nothing back:
// each piece handed to it goes to the file at once, so every line end is
// flushed as it is written, and a line handed over whole costs one write
// and nothing more. A failed open, write or close leaves the stream
// failed, with errno from the call that failed; a failed stream writes
// nothing more.
class SharedTextFile : public std::ostream {
 public:
  SharedTextFile() : std::ostream(&file_) {}
  ~SharedTextFile() override { close(); }
  SharedTextFile(const SharedTextFile&) = delete;
  SharedTextFile& operator=(const SharedTextFile&) = delete;

  void open(const char* name) {
    close();
    file_.descriptor = openTextFile(name);
    if (file_.descriptor < 0) setstate(failbit);
  }
  bool is_open() const { return file_.descriptor >= 0; }
  void close() {
    if (!is_open()) return;
    const int closing = file_.descriptor;
    file_.descriptor = -1;
    if (closeTextFile(closing) != 0) setstate(failbit);
  }

 private:
  // Holds no buffer: every piece is written through.
  struct Through : std::streambuf {
    int descriptor = -1;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
      std::streamsize written = 0;
      while (written < count) {
        const long taken =
            writeTextFile(descriptor, bytes + written, size_t(count - written));
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) break;
        written += taken;
      }
      return written;
    }
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
      const char byte = traits_type::to_char_type(c);
      return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
  } file_;
};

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
