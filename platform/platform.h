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
// the system folder, the Windows folder, then each entry of PATH that is
// an absolute folder (a drive letter, a colon and a separator, or a UNC
// path), in order, without the empty and the relative entries, which would
// name the current folder. POSIX gives none: its loader keeps no list for
// a library loaded by its full path.
std::vector<std::string> systemLibraryFolders();

// Whether anything, file or folder, is at `path`.
bool pathExists(const std::string& path);

// Up to `count` bytes from the start of the file at `path`: fewer for a
// shorter file, none for one that cannot be read (or a folder).
std::string fileStart(const std::string& path, size_t count);

// Loads the library at the full path `path`, every symbol it needs bound
// at once; the libraries that it needs in turn come from its own folder
// first and never from the current one. Shows no dialog. Returns its
// handle, or null with `reason` set to the system's text for the failure.
void* loadLibrary(const std::string& path, std::string& reason);

// The address that `library` exports under `symbol`, or null.
void* librarySymbol(void* library, const char* symbol);
