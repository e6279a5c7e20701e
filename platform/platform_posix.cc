// The POSIX side of the platform layer: the shared file on open, write and
// close; the program's folder from /proc/self/exe; and shared libraries
// loaded with dlopen by their full paths.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// errno of the call that just failed; EIO should it have set none.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

// POSIX files carry no share mode and no text mode: every other process
// may open them, and the bytes written are the bytes stored.
int openSharedFile(const char* name, int& file) {
  const int opened =
      open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (opened < 0) return lastError();
  file = opened;
  return 0;
}

int writeAll(int file, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t taken = write(file, bytes, count);
    if (taken < 0 && errno == EINTR) continue;
    // A write that takes nothing of a non-empty buffer would take nothing
    // again: reported, not retried.
    if (taken <= 0) return taken < 0 ? lastError() : EIO;
    bytes += taken;
    count -= size_t(taken);
  }
  return 0;
}

int closeFile(int file) { return close(file) == 0 ? 0 : lastError(); }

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
