// The POSIX side of the platform layer: the shared file on open, write and
// close; and the client library loaded with dlopen from the program's own
// folder.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// The folder of the running program, with its trailing '/'; "./" when the
// system will not say.
std::string programFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
  if (length <= 0 || size_t(length) >= path.size()) return "./";
  path.resize(size_t(length));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

void* loadClientLibrary(std::string& loadedFrom, std::string& problem) {
  const std::string path = programFolder() + "libwcsrv2.so";
  // Every call is bound at once, so a library that lacks a symbol it needs
  // itself fails here, not in the middle of a run.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    problem = "the client library libwcsrv2.so could not be loaded from "
              "the program's folder: ";
    problem += reason ? reason : path;
    return nullptr;
  }
  loadedFrom = path;
  return library;
}

std::vector<std::string> exportedNames(const char* name,
                                       unsigned /*argumentBytes*/) {
  return {name};
}

void* findLibrarySymbol(void* library, const char* symbol) {
  return dlsym(library, symbol);
}
