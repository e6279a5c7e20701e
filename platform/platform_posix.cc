// The POSIX side of the platform layer: the shared file on open, write and
// close; the program's folder from /proc/self/exe; shared libraries
// loaded with dlopen by their full paths; and whole files: their
// identity by device and inode, links, the temporary folder. Every reason
// is the system's text for errno (strerror) or the loader's own (dlerror).
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Fails with the text of `number`.
bool failWith(int number, std::string* error) {
  *error = std::strerror(number);
  return false;
}

// Fails with the text of errno of the call that just failed; EIO should it
// have set none.
bool failed(std::string* error) {
  return failWith(errno != 0 ? errno : EIO, error);
}

}  // namespace

// POSIX files carry no share mode and no text mode: every other process
// may open them, and the bytes written are the bytes stored.
bool openSharedFile(const char* name, int* file, std::string* error) {
  const int opened =
      open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (opened < 0) return failed(error);
  *file = opened;
  return true;
}

bool writeAll(int file, const char* bytes, size_t count, std::string* error) {
  while (count > 0) {
    const ssize_t taken = write(file, bytes, count);
    if (taken < 0 && errno == EINTR) continue;
    // A write that takes nothing of a non-empty buffer would take nothing
    // again: reported, not retried.
    if (taken < 0) return failed(error);
    if (taken == 0) return failWith(EIO, error);
    bytes += taken;
    count -= size_t(taken);
  }
  return true;
}

bool closeFile(int file, std::string* error) {
  return close(file) == 0 || failed(error);
}

std::string libraryFileName(const std::string& name) {
  return "lib" + name + ".so";
}

bool programFolder(std::string* folder, std::string* error) {
  // The link's length is not known before it is read: a result that fills
  // the buffer may have been cut, so the buffer grows until one does not.
  // The kernel refuses a path of a page or more (ENAMETOOLONG).
  for (size_t size = 256; size <= 0x100000; size *= 2) {
    std::string path(size, '\0');
    const ssize_t length = readlink("/proc/self/exe", &path[0], size);
    if (length < 0) return failed(error);
    if (size_t(length) < size) {
      path.resize(size_t(length));
      const std::string found = path.substr(0, path.rfind('/') + 1);
      if (found.empty() || found[0] != '/') {
        *error = "not an absolute path: " + path;
        return false;
      }
      *folder = found;
      return true;
    }
  }
  return failWith(ENAMETOOLONG, error);
}

std::string systemLibraryFolder() { return std::string(); }

std::string systemRootFolder() { return std::string(); }

std::vector<std::string> pathFolders() { return {}; }

bool sameFolder(const std::string& first, const std::string& second) {
  return first == second;
}

namespace {

// The folder that holds the last name of `path`, as a descriptor for the
// *at calls, and that name. A path that the system takes in one call is
// used as it is (the current folder's descriptor and the whole path); a
// longer absolute one is opened a piece of whole folder names at a time,
// so that a program whose folder's path is just short of the limit still
// finds the library beside it. Returns -1, with errno set, when a folder
// on the way cannot be opened.
int folderOf(const std::string& path, std::string& name) {
  if (path.size() < PATH_MAX) {
    name = path;
    return AT_FDCWD;
  }
  const size_t last = path.rfind('/');
  if (path[0] != '/' || last == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
#ifdef O_PATH
  const int searchOnly = O_PATH;
#else
  const int searchOnly = O_RDONLY;
#endif
  int folder = open("/", searchOnly | O_DIRECTORY | O_CLOEXEC);
  for (size_t at = 1; folder >= 0 && at < last;) {
    size_t end = last;
    if (end - at >= PATH_MAX) end = path.rfind('/', at + PATH_MAX - 1);
    if (end == std::string::npos || end <= at) {
      close(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    const int next = openat(folder, path.substr(at, end - at).c_str(),
                            searchOnly | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(folder);
    errno = error;
    folder = next;
    at = end + 1;
  }
  name = path.substr(last + 1);
  return folder;
}

void closeFolder(int folder) {
  if (folder >= 0) close(folder);
}

}  // namespace

bool pathExists(const std::string& path) {
  uint64_t size = 0;
  return pathKind(path, size) != PathKind::none;
}

PathKind pathKind(const std::string& path, uint64_t& size) {
  std::string name;
  const int folder = folderOf(path, name);
  struct stat status;
  const bool there =
      folder != -1 && fstatat(folder, name.c_str(), &status, 0) == 0;
  closeFolder(folder);
  if (!there) return PathKind::none;
  if (S_ISDIR(status.st_mode)) return PathKind::folder;
  if (!S_ISREG(status.st_mode)) return PathKind::other;
  size = uint64_t(status.st_size);
  return PathKind::file;
}

std::string fileStart(const std::string& path, size_t count) {
  std::string name;
  const int folder = folderOf(path, name);
  // Not blocked by a pipe of that name.
  const int file = folder == -1 ? -1
                                : openat(folder, name.c_str(),
                                         O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  closeFolder(folder);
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

// The loader finds a library's own imports by its run path, the
// environment and the system's folders; it is given no others.
bool loadLibrary(const std::string& path, const std::vector<std::string>&,
                 void** library, LoadFailure* failure) {
  *failure = LoadFailure();
  std::string* error = &failure->text;
  // A path too long for the loader is handed to it as the name in /proc
  // of a descriptor of the file, which names the same file.
  std::string loaded = path;
  int file = -1;
  if (path.size() >= PATH_MAX) {
    std::string name;
    const int folder = folderOf(path, name);
    if (folder != -1) file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    const int opening = errno;
    closeFolder(folder);
    if (file < 0) {
      failure->code = opening;
      return failWith(opening, error);
    }
    loaded = "/proc/self/fd/" + std::to_string(file);
  }
  // Every symbol bound now: a library that lacks a function it calls is
  // refused here, not ended by the loader when the call is first made.
  void* handle = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) *library = handle;
  if (!handle) {
    const char* text = dlerror();
    *error = text ? text : "";
    // The loader's text names the file as the program knows it.
    if (loaded != path)
      for (size_t at = error->find(loaded); at != std::string::npos;
           at = error->find(loaded, at + path.size()))
        error->replace(at, loaded.size(), path);
  }
  if (file >= 0) close(file);
  return handle != nullptr;
}

void* librarySymbol(void* library, const char* symbol) {
  return dlsym(library, symbol);
}

std::vector<std::string> exportedNames(const char* name, unsigned) {
  return {name};
}

int64_t clockSeconds() { return int64_t(time(nullptr)); }

bool sameFile(const std::string& first, const std::string& second,
              bool* same, std::string* error) {
  struct stat one, other;
  if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &other) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  *same = one.st_dev == other.st_dev && one.st_ino == other.st_ino;
  return true;
}

bool isLink(const std::string& path, bool* link, std::string* error) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      *error = std::strerror(errno);
      return false;
    }
    *link = false;
    return true;
  }
  *link = S_ISLNK(status.st_mode);
  return true;
}

bool temporaryFolder(std::string* folder, std::string* error) {
  const char* named = getenv("TMPDIR");
  std::string path = named && *named ? named : "/tmp";
  if (path.back() != '/') path += '/';
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  *folder = path;
  return true;
}

bool createUniqueFile(const std::string& folder, const std::string& stem,
                      std::string* path, std::string* error) {
  // mkstemp makes the file new, of mode 0600, under a name nobody had.
  std::string name = folder + stem + "XXXXXX";
  const int file = mkostemp(&name[0], O_CLOEXEC);
  if (file < 0) {
    *error = std::strerror(errno);
    return false;
  }
  close(file);
  *path = name;
  return true;
}

bool removeFile(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *error = std::strerror(errno);
  return false;
}

bool readWholeFile(const std::string& path, std::string* bytes,
                   std::string* error) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    *error = std::strerror(errno);
    return false;
  }
  std::string read;
  char buffer[65536];
  for (;;) {
    const ssize_t taken = ::read(file, buffer, sizeof buffer);
    if (taken < 0 && errno == EINTR) continue;
    if (taken < 0) {
      *error = std::strerror(errno);
      close(file);
      return false;
    }
    if (taken == 0) break;
    read.append(buffer, size_t(taken));
  }
  close(file);
  *bytes = std::move(read);
  return true;
}

std::string systemErrorText(int code, const std::string&) {
  return std::strerror(code);
}
