// The POSIX side of the platform layer: the Windows time conversion, the
// run-time's _time64 and vsprintf_s, and the HTML file's calls and text
// mode, each with the results that Windows gives; and shared libraries
// loaded with dlopen by their full paths.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint64_t ticksPerSecond = 10000000;
constexpr int64_t secondsPerDay = 86400;

// Days since 1601-01-01 to the civil date, proleptic Gregorian calendar.
// 1601 starts a 400-year cycle, so the cycle arithmetic needs no offset.
void civilFromDays(int64_t days, int64_t& year, unsigned& month,
                   unsigned& day) {
  const int64_t cycle = days / 146097;
  int64_t dayOfCycle = days % 146097;
  // Years into the cycle: 365 days each, one more every 4th year, one less
  // every 100th and one more again at the 400th (the cycle's last day).
  int64_t centuries = dayOfCycle / 36524;
  if (centuries == 4) centuries = 3;
  dayOfCycle -= centuries * 36524;
  const int64_t quads = dayOfCycle / 1461;
  dayOfCycle -= quads * 1461;
  int64_t years = dayOfCycle / 365;
  if (years == 4) years = 3;
  unsigned dayOfYear = unsigned(dayOfCycle - years * 365);
  year = 1601 + cycle * 400 + centuries * 100 + quads * 4 + years;

  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30,
                                         31, 31, 30, 31, 30, 31};
  month = 0;
  for (;;) {
    const unsigned length = monthDays[month] + (month == 1 && leap ? 1 : 0);
    if (dayOfYear < length) break;
    dayOfYear -= length;
    ++month;
  }
  month += 1;
  day = dayOfYear + 1;
}

}  // namespace

int FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  const uint64_t ticks =
      uint64_t(fileTime->dwHighDateTime) << 32 | fileTime->dwLowDateTime;
  if (ticks >> 63) return 0;
  const uint64_t seconds = ticks / ticksPerSecond;
  const int64_t days = int64_t(seconds / secondsPerDay);
  const unsigned secondOfDay = unsigned(seconds % secondsPerDay);
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  systemTime->wYear = uint16_t(year);
  systemTime->wMonth = uint16_t(month);
  systemTime->wDay = uint16_t(day);
  // 1601-01-01 was a Monday.
  systemTime->wDayOfWeek = uint16_t((days + 1) % 7);
  systemTime->wHour = uint16_t(secondOfDay / 3600);
  systemTime->wMinute = uint16_t(secondOfDay / 60 % 60);
  systemTime->wSecond = uint16_t(secondOfDay % 60);
  systemTime->wMilliseconds = uint16_t(ticks % ticksPerSecond / 10000);
  return 1;
}

int64_t _time64(int64_t* timer) {
  const int64_t now = int64_t(std::time(nullptr));
  if (timer) *timer = now;
  return now;
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return -1;
  const int length = std::vsnprintf(buffer, size, format, args);
  if (length < 0 || size_t(length) >= size) {
    buffer[0] = '\0';
    return -1;
  }
  return length;
}

const bool textModeWritesCRLF = false;

// POSIX files carry no share mode: every other process may open them.
int openTextFile(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

long writeTextFile(int file, const char* bytes, size_t count) {
  return long(write(file, bytes, count));
}

int closeTextFile(int file) { return close(file); }

bool programFolder(std::string& folder, std::string& reason) {
  // The link's length is not known before it is read: a result that fills
  // the buffer may have been cut, so the buffer grows until one does not.
  // The kernel refuses a path of a page or more (ENAMETOOLONG).
  for (size_t size = 256; size <= 0x100000; size *= 2) {
    std::string path(size, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], size);
    if (length < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (size_t(length) < size) {
      path.resize(size_t(length));
      folder = path.substr(0, path.rfind('/') + 1);
      if (!folder.empty() && folder[0] == '/') return true;
      reason = "not an absolute path: " + path;
      return false;
    }
  }
  reason = std::strerror(ENAMETOOLONG);
  return false;
}

std::vector<std::string> systemLibraryFolders() { return {}; }

bool pathExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string fileStart(const std::string& path, size_t count) {
  // Not blocked by a pipe of that name.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return std::string();
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t taken = read(file, &bytes[got], count - got);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) break;
    got += size_t(taken);
  }
  close(file);
  bytes.resize(got);
  return bytes;
}

void* loadLibrary(const std::string& path, std::string& reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    reason = text ? text : "the loader gave no reason";
  }
  return library;
}

void* librarySymbol(void* library, const char* symbol) {
  return dlsym(library, symbol);
}
