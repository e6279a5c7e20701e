// The search for the client library and what is said when it fails. The
// current folder is the data folder, where the database and the web page
// are written and which others may be able to write to: a library left
// there must never run as the nightly job's account. So the list of
// candidates is built here from absolute folders only and each candidate is
// loaded by its full path; when the program's own folder cannot be known it
// is left out, never taken to be "." or "".
#include "wildcat/library.h"

#include <cstdint>

#include "base/trusted.h"
#include "platform/platform.h"

namespace {

// Where the system's folders come from, as the operator knows them.
const char* const systemFoldersText =
    "the system folders and the folders on PATH";

// This program's width in bits, and the other one.
constexpr unsigned ownBits = sizeof(void*) * 8;
constexpr unsigned otherBits = ownBits == 64 ? 32 : 64;

// The line of a search that found no file; `folderReason` is what
// trustedFolder said of a folder it refused.
std::string notFound(const std::string& file, bool folderKnown,
                     const std::string& folder, const std::string& folderReason,
                     bool systemFolders) {
  const std::string start = "the client library " + file;
  if (folderKnown)
    return start + " was not found: looked for in the program's folder (" +
           folder + ")" +
           (systemFolders ? std::string(", ") + systemFoldersText : "");
  if (systemFolders)
    return start + " was not found: looked for in " + systemFoldersText +
           "; not in the program's folder, which " + folderReason;
  return start +
         " was not looked for: the program's folder, the only place it is "
         "loaded from, " +
         folderReason;
}

// The line of a library that is there, or may be, but that the account
// cannot reach or read, with the system's reason.
std::string unreadable(const std::string& path, const std::string& reason) {
  return "the client library " + path + " could not be read (" + reason + ")";
}

// What the file at `path` is, from its header; fails with the line of a
// file that cannot be read.
bool kindAt(const std::string& path, uint64_t size, LibraryKind* kind,
            std::string* error) {
  std::string start, reason;
  if (!fileStart(path, libraryHeaderBytes, &start, &reason)) {
    *error = unreadable(path, reason);
    return false;
  }
  *kind = libraryKind(start, size);
  return true;
}

// What a file of the library's name is, in a few words, for the line that
// names the other files that the search would have reached.
std::string kindOf(const std::string& path, const FileIdentity& facts) {
  switch (facts.kind) {
    case PathKind::folder: return "a folder";
    case PathKind::other: return "not a regular file";
    case PathKind::none: return "gone";
    case PathKind::file: break;
  }
  LibraryKind kind;
  std::string error;
  if (!kindAt(path, facts.size, &kind, &error)) return "not readable";
  switch (kind.machine) {
    case LibraryMachine::thisMachine:
      return "a " + std::to_string(ownBits) + "-bit library";
    case LibraryMachine::otherWidth:
      return "a " + std::to_string(otherBits) + "-bit library";
    case LibraryMachine::otherMachine: return "a library for another machine";
    case LibraryMachine::none: break;
  }
  return "not a library";
}

// The system's reason for not loading a file: the system tells by its
// code when the fault is in a library that the file needs, which it does
// not name, and then its text speaks of "that library", not of the file.
std::string loaderReason(const LoadFailure& failure) {
  if (failure.fault == LoadFault::moduleMissing)
    return "a library that it needs was not found or could not be "
           "loaded: " +
           systemErrorText(failure.code, "that library");
  if (failure.fault == LoadFault::badImage && failure.mapsAlone)
    return "a library that it needs is not a valid library for this "
           "program: " +
           systemErrorText(failure.code, "that library");
  return failure.text.empty() ? "the loader gave no reason" : failure.text;
}

// Why the file at `path`, of `kind`, which the system would not load for
// `failure`, cannot serve: its header, not the system's error code, tells a
// library of the other width or another machine from a file that is no
// library. The loader's reason for a library of another machine is left
// out: it may speak of a file that it did not find. A file of this machine
// whose own image the system finds bad is no valid library.
std::string unusable(const std::string& path, const LibraryKind& kind,
                     const LoadFailure& failure) {
  const std::string head = "the client library " + path;
  switch (kind.machine) {
    case LibraryMachine::otherWidth:
      return head + " is not a " + std::to_string(ownBits) +
             "-bit library but a " + std::to_string(otherBits) +
             "-bit one: a 32-bit wcsrv2.dll needs the 32-bit fileshelf.exe "
             "(win32), a 64-bit one the 64-bit fileshelf.exe (win64)";
    case LibraryMachine::otherMachine:
      return head +
             " is not a valid library: it is built for another "
             "machine";
    case LibraryMachine::none:
      return head + " is not a valid library (" + loaderReason(failure) + ")";
    case LibraryMachine::thisMachine: break;
  }
  if (failure.fault == LoadFault::badImage && !failure.mapsAlone)
    return head + " is not a valid library (" + failure.text + ")";
  return head + " could not be loaded (" + loaderReason(failure) + ")";
}

// What is wrong with the headers of a library of this machine, by the
// fault that its header check found.
const char* faultText(LibraryFault fault) {
  switch (fault) {
    case LibraryFault::segmentOrder:
      return "its loadable segments are not in the order of their "
             "addresses, or one reaches past the last";
    case LibraryFault::segmentAccess:
      return "a loadable segment's bytes may be neither read, written nor "
             "run";
    case LibraryFault::dynamicOutside:
      return "its dynamic segment lies outside its loadable segments";
    case LibraryFault::relroOutside:
      return "its part made read-only after relocation reaches outside its "
             "loadable segment";
    case LibraryFault::none: break;
  }
  return "";
}

// Whether the file at `path`, of `type`, `size` bytes and `kind`, may be
// handed to the system's loader; fails with the reason when not. A folder,
// a pipe or a device is no library (a pipe would hold the loader forever),
// nor a library of this machine whose header points past its end (its
// pages past the end would end the program when touched) or whose headers
// the loader would take as they are and crash on.
bool loadable(const std::string& path, PathKind type, uint64_t size,
              const LibraryKind& kind, std::string* error) {
  const std::string head = "the client library " + path;
  if (type == PathKind::folder) {
    *error = head + " is a folder, not a library";
    return false;
  }
  if (type != PathKind::file) {
    *error = head +
             " is not a valid library: it is not a regular file but a pipe, "
             "a device or a socket";
    return false;
  }
  if (kind.machine != LibraryMachine::thisMachine) return true;
  if (kind.extent == LibraryExtent::cutShort) {
    *error = head +
             " is not a valid library: its header's tables reach "
             "past its end (" +
             std::to_string(size) + " bytes): the file is cut short";
    return false;
  }
  if (kind.extent == LibraryExtent::pointsPastEnd) {
    *error = head +
             " is not a valid library: its header points past its "
             "end (" +
             std::to_string(size) + " bytes)";
    return false;
  }
  if (kind.fault != LibraryFault::none) {
    *error = head + " is not a valid library: its header is damaged (" +
             faultText(kind.fault) + ")";
    return false;
  }
  return true;
}

// The files named `file` in `folders` from `first` on, each with what it
// is: the operator sees which of them the search stopped short of, and
// which file to remove. "" when there are none.
std::string othersReached(const std::string& file,
                          const std::vector<std::string>& folders,
                          size_t first) {
  std::string others;
  for (size_t i = first; i < folders.size(); ++i) {
    const std::string path = folders[i] + file;
    FileIdentity facts;
    std::string error;
    const bool examined = examinePath(path, Links::followed, &facts, &error);
    if (examined && facts.kind == PathKind::none) continue;
    others += (others.empty() ? "" : ", ") + path + " (" +
              (examined ? kindOf(path, facts) : "not reachable") + ")";
  }
  if (others.empty()) return others;
  return "; other files of that name further on the search: " + others;
}

}  // namespace

bool loadClientLibrary(void** library, std::string* loadedFrom,
                       std::string* error) {
  const std::string file = clientLibraryFile();
  // The search order: the program's own folder, the system's library
  // folder, the system's own folder, then each absolute folder of PATH. A
  // folder named twice (the program's own folder on PATH, the system
  // folder on PATH) is one place to look.
  std::string folder, folderReason;
  const bool folderKnown = trustedFolder(&folder, &folderReason);
  const std::vector<std::string> onPath = pathFolders();
  std::vector<std::string> system;
  for (const std::string& shared : {systemLibraryFolder(), systemRootFolder()})
    if (!shared.empty()) system.push_back(shared);
  const bool systemFolders = !system.empty();
  system.insert(system.end(), onPath.begin(), onPath.end());
  std::vector<std::string> folders;
  if (folderKnown) folders.push_back(folder);
  for (const std::string& candidate : system) {
    bool named = false;
    for (const std::string& earlier : folders)
      named = named || sameFolder(candidate, earlier);
    if (!named) folders.push_back(candidate);
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string path = folders[i] + file;
    FileIdentity facts;
    std::string reason;
    // A file that may be there but cannot be reached ends the search as
    // one that is: the operator learns why, and no library further on
    // stands in for it.
    if (!examinePath(path, Links::followed, &facts, &reason)) {
      *error = unreadable(path, reason) + othersReached(file, folders, i + 1);
      return false;
    }
    if (facts.kind == PathKind::none) continue;
    const PathKind type = facts.kind;
    const uint64_t size = facts.size;
    LibraryKind kind;
    if (type == PathKind::file && !kindAt(path, size, &kind, error)) {
      *error += othersReached(file, folders, i + 1);
      return false;
    }
    if (loadable(path, type, size, kind, error)) {
      LoadFailure failure;
      if (loadLibrary(path, onPath, library, &failure)) {
        *loadedFrom = path;
        return true;
      }
      *error = unusable(path, kind, failure);
    }
    *error += othersReached(file, folders, i + 1);
    return false;
  }
  *error = notFound(file, folderKnown, folder, folderReason, systemFolders);
  return false;
}
