// The POSIX side of the platform layer: the shared file on open, write and
// close; the program's folder from /proc/self/exe; shared libraries
// loaded with dlopen by their full paths; and whole files: their
// identity by device and inode, links, the temporary folder, private
// folders, trees removed without following links, and locks of flock that
// the system drops when their process ends. Every reason is the system's
// text for errno (strerror) or the loader's own (dlerror).
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

// Fails with the text of `number`, after `about` and a colon when it
// names what failed.
bool failWith(int number, std::string* error, const std::string& about = "") {
  *error = (about.empty() ? "" : about + ": ") + std::strerror(number);
  return false;
}

// Fails with the text of errno of the call that just failed; EIO should it
// have set none.
bool failed(std::string* error, const std::string& about = "") {
  return failWith(errno != 0 ? errno : EIO, error, about);
}

}  // namespace

// POSIX files carry no share mode and no text mode: every other process
// may open them, and the bytes written are the bytes stored.
bool openSharedFile(const char* name, int* file, std::string* error) {
  const int opened = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

size_t longestPath() { return PATH_MAX - 1; }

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

bool fileStart(const std::string& path, size_t count, std::string* bytes,
               std::string* error) {
  // Not blocked by a pipe of that name.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return failed(error);
  std::string start(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t taken = read(file, &start[got], count - got);
    if (taken < 0 && errno == EINTR) continue;
    // A folder reads as nothing; a pipe with no writer as its end.
    if (taken < 0 && (errno == EISDIR || errno == EAGAIN)) break;
    if (taken < 0) {
      failed(error);
      close(file);
      return false;
    }
    if (taken == 0) break;
    got += size_t(taken);
  }
  close(file);
  start.resize(got);
  bytes->swap(start);
  return true;
}

// The loader finds a library's own imports by its run path, the
// environment and the system's folders; it is given no others.
bool loadLibrary(const std::string& path, const std::vector<std::string>&,
                 void** library, LoadFailure* failure) {
  *failure = LoadFailure();
  // Every symbol bound now: a library that lacks a function it calls is
  // refused here, not ended by the loader when the call is first made.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    failure->text = text ? text : "";
    return false;
  }
  *library = handle;
  return true;
}

void* librarySymbol(void* library, const char* symbol) {
  return dlsym(library, symbol);
}

std::vector<std::string> exportedNames(const char* name, unsigned) {
  return {name};
}

int64_t clockSeconds() { return int64_t(time(nullptr)); }

uint64_t steadyMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

bool temporaryFolder(std::string* folder, std::string* error) {
  const char* named = getenv("TMPDIR");
  std::string path = named && *named ? named : "/tmp";
  if (path.back() != '/') path += '/';
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return failed(error, path);
  *folder = path;
  return true;
}

namespace {

// `count` bytes of the system's random source.
bool randomBytes(unsigned char* bytes, size_t count, std::string* error) {
  while (count > 0) {
    const ssize_t got = getrandom(bytes, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(error);
    bytes += got;
    count -= size_t(got);
  }
  return true;
}

// `path` without its closing separators (but "/" itself).
std::string withoutSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Removes the entry `name` of the open folder `parent`, never through a
// link; a folder with everything in it. Every entry is tried; the first
// failure's path and reason go to `error`.
bool removeEntry(int parent, const std::string& name, const std::string& shown,
                 std::string* error) {
  struct stat status;
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || failed(error, shown);
  if (!S_ISDIR(status.st_mode))
    return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ||
           failed(error, shown);
  // An empty folder goes at once, with no listing (which allocates).
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
    return true;
  const int folder = openat(parent, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT || failed(error, shown);
  // A folder of the account's that it may read but not write (0500) is
  // made writable, through the folder opened, so that its entries can go.
  if ((status.st_mode & S_IRWXU) != S_IRWXU && status.st_uid == geteuid())
    fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
  // The names first, then the removals: a folder changed while it is
  // read may give some entries twice or not at all.
  std::vector<std::string> names;
  DIR* listing = fdopendir(folder);
  if (!listing) {
    failed(error, shown);
    close(folder);
    return false;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  bool removed = true;
  for (const std::string& entryName : names) {
    std::string reason;
    if (!removeEntry(dirfd(listing), entryName, shown + "/" + entryName,
                     &reason) &&
        removed) {
      *error = reason;
      removed = false;
    }
  }
  closedir(listing);
  if (!removed) return false;
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ||
         failed(error, shown);
}

}  // namespace

bool makePrivateFolder(const std::string& parent, const std::string& stem,
                       std::string* folder, std::string* error) {
  unsigned char bytes[16];
  if (!randomBytes(bytes, sizeof bytes, error)) return false;
  std::string path = parent + stem;
  for (const unsigned char byte : bytes) {
    path += "0123456789abcdef"[byte >> 4];
    path += "0123456789abcdef"[byte & 15];
  }
  // Made before the folder is, so that setting `folder` allocates nothing
  // once the folder exists.
  std::string closed = path + "/";
  if (mkdir(path.c_str(), 0700) != 0) return failed(error);
  // What was made is checked by its name, as every later call reaches it:
  // the folder itself, the account's, and no access for the group or
  // others (the umask only narrows mkdir's mode; a parent's set-group-id
  // bit passes on, which gives no access).
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    failed(error);
    rmdir(path.c_str());
    return false;
  }
  std::string wrong;
  if (!S_ISDIR(status.st_mode))
    wrong = "it is not a folder";
  else if (status.st_uid != geteuid())
    wrong = "it belongs to user " + std::to_string(status.st_uid);
  else if ((status.st_mode & 0777) != 0700) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
    wrong = std::string("its mode is ") + mode + ", not 0700";
  }
  if (!wrong.empty()) {
    if (S_ISDIR(status.st_mode)) rmdir(path.c_str());
    *error = wrong;
    return false;
  }
  folder->swap(closed);
  return true;
}

bool listFolder(const std::string& folder, std::vector<std::string>* names,
                std::string* error) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return failed(error);
  std::vector<std::string> found;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") found.push_back(name);
  }
  const int reading = errno;
  closedir(listing);
  if (reading != 0) return failWith(reading, error);
  *names = std::move(found);
  return true;
}

bool removeTree(const std::string& path, std::string* error) {
  return removeEntry(AT_FDCWD, withoutSeparator(path), withoutSeparator(path),
                     error);
}

// A lock of flock, which belongs to the open file and not to the process
// (so that no other descriptor of the file, closed, lets go of it), and
// which the system drops when the process ends.
bool createLockFile(const std::string& path, intptr_t* lock,
                    std::string* error) {
  const int file = open(
      path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) return failed(error);
  if (flock(file, LOCK_EX | LOCK_NB) != 0) {
    failed(error);
    close(file);
    unlink(path.c_str());
    return false;
  }
  *lock = file;
  return true;
}

bool releaseLockFile(intptr_t lock, const std::string& path,
                     std::string* error) {
  // Removed while still held, so that no one takes a lock on the file
  // between.
  const bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  if (!removed) failed(error);
  close(int(lock));
  return removed;
}

bool lockHeld(const std::string& path, bool* held, std::string* error) {
  const int file =
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    if (errno != ENOENT) return failed(error);
    *held = false;
    return true;
  }
  int tried;
  do {
    tried = flock(file, LOCK_SH | LOCK_NB);
  } while (tried != 0 && errno == EINTR);
  const int number = errno;
  close(file);
  if (tried != 0 && number != EWOULDBLOCK) return failWith(number, error);
  *held = tried != 0;
  return true;
}

bool removeFile(const std::string& path, std::string* error) {
  return unlink(path.c_str()) == 0 || errno == ENOENT || failed(error);
}

bool readWholeFile(const std::string& path, std::string* bytes,
                   std::string* error) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return failed(error);
  std::string read;
  char buffer[65536];
  for (;;) {
    const ssize_t taken = ::read(file, buffer, sizeof buffer);
    if (taken < 0 && errno == EINTR) continue;
    if (taken < 0) {
      failed(error);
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

namespace {

FileIdentity identityOf(const struct stat& status) {
  FileIdentity identity;
  identity.volume = uint64_t(status.st_dev);
  identity.number = uint64_t(status.st_ino);
  identity.names = uint64_t(status.st_nlink);
  identity.kind = S_ISREG(status.st_mode)   ? PathKind::file
                  : S_ISDIR(status.st_mode) ? PathKind::folder
                                            : PathKind::other;
  identity.size = uint64_t(status.st_size);
  identity.otherOwner = status.st_uid != geteuid();
  identity.privateFolder =
      S_ISDIR(status.st_mode) && (status.st_mode & 07777) == 0700;
  return identity;
}

}  // namespace

bool sameIdentity(const FileIdentity& first, const FileIdentity& second) {
  return first.volume == second.volume && first.number == second.number;
}

bool openFileFacts(intptr_t file, FileIdentity* facts, std::string* error) {
  struct stat status;
  if (fstat(int(file), &status) != 0) return failed(error);
  *facts = identityOf(status);
  return true;
}

bool examinePath(const std::string& path, Links links, FileIdentity* facts,
                 std::string* error) {
  // A closing separator would have lstat follow a link to a folder.
  const std::string name = withoutSeparator(path);
  struct stat status;
  if (lstat(name.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return failed(error);
    *facts = FileIdentity();
    return true;
  }
  const bool link = S_ISLNK(status.st_mode);
  if (link && links == Links::followed && stat(name.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return failed(error);
    *facts = FileIdentity();
    facts->link = true;
    return true;
  }
  *facts = identityOf(status);
  facts->link = link;
  return true;
}

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

bool holdFolderOf(const std::string& path, HeldFolder* folder,
                  std::string* name, bool* linked, std::string* error) {
  *linked = false;
  if (path.empty() || path.back() == '/') return failWith(ENOTDIR, error);
  std::string absolute = path;
  if (path[0] != '/') {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return failed(error);
    absolute = std::string(here) + "/" + path;
  }
  // The names as the database library takes them: "." skipped, ".." the
  // name before it taken away.
  std::vector<std::string> names;
  for (size_t at = 0; at < absolute.size();) {
    size_t end = absolute.find('/', at);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(at, end - at);
    if (part == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!part.empty() && part != ".") {
      names.push_back(part);
    }
    at = end + 1;
  }
  if (names.empty()) return failWith(EISDIR, error);
  // Folders on the way need only be searched; the last one is read too,
  // where it may be, so that a sync of it works on its descriptor.
  int at =
      names.size() == 1 ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (at < 0) at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return failed(error);
  std::string reached = "/";
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const char* part = names[i].c_str();
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = i + 2 == names.size() ? openat(at, part, O_RDONLY | flags) : -1;
    if (next < 0) next = openat(at, part, O_PATH | flags);
    struct stat opened;
    if (next >= 0 && (fstat(next, &opened) != 0 || !S_ISDIR(opened.st_mode))) {
      close(next);
      next = -1;
      errno = ENOTDIR;
    }
    if (next < 0) {
      const int number = errno;
      struct stat status;
      *linked = fstatat(at, part, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode);
      close(at);
      return failWith(number, error);
    }
    close(at);
    at = next;
    reached += names[i] + "/";
  }
  releaseFolder(folder);
  folder->handle = at;
  folder->path = reached;
  *name = names.back();
  return true;
}

void releaseFolder(HeldFolder* folder) {
  if (folder->handle >= 0) close(int(folder->handle));
  folder->handle = -1;
  folder->path.clear();
}

bool entryIdentity(const HeldFolder& folder, const std::string& name,
                   FileIdentity* identity, std::string* error) {
  struct stat status;
  if (fstatat(int(folder.handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0)
    return failed(error);
  *identity = identityOf(status);
  return true;
}
