// The search for the client library and what is said when it fails. The
// current folder is the data folder, where the database and the web page
// are written and which others may be able to write to: a library left
// there must never run as the nightly job's account. So the list of
// candidates is built here from absolute folders only and each candidate is
// loaded by its full path; when the program's own folder cannot be known it
// is left out, never taken to be "." or "".
#include "wildcat/library.h"

#include <cstdint>

#include "platform/platform.h"
#include "wildcat/wcsrv2.h"

namespace {

#ifdef _WIN32
const char* const libraryFile = "wcsrv2.dll";
// Where the platform layer's folders come from, as the operator knows them.
const char* const systemFoldersText =
    "the system folders and the folders on PATH";
constexpr bool loadsPe = true;
#else
const char* const libraryFile = "libwcsrv2.so";
const char* const systemFoldersText = nullptr;
constexpr bool loadsPe = false;
#endif

// This program's machine as a PE and as an ELF header name it, and the PE
// machine of the other width; 0 where there is none or the build does not
// say (any machine of the right class is then taken as this one).
#if defined(__x86_64__) || defined(_M_X64)
constexpr uint16_t peMachine = 0x8664, peOtherWidth = 0x014c, elfMachine = 62;
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint16_t peMachine = 0x014c, peOtherWidth = 0x8664, elfMachine = 3;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr uint16_t peMachine = 0xaa64, peOtherWidth = 0, elfMachine = 183;
#else
constexpr uint16_t peMachine = 0, peOtherWidth = 0, elfMachine = 0;
#endif
constexpr unsigned char elfClass = sizeof(void*) == 8 ? 2 : 1;
constexpr unsigned char elfData =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    2;
#else
    1;
#endif
constexpr unsigned width = sizeof(void*) * 8;

// Enough of a file for the PE header that its DOS header points to, and
// for an ELF header's table of program headers.
constexpr size_t headerBytes = 65536;

// The unsigned field of `size` bytes at `at`, in the byte order given; 0
// when it lies past the end of `bytes`.
uint64_t fieldAt(const std::string& bytes, size_t at, size_t size,
                 bool bigEndian) {
  if (at > bytes.size() || bytes.size() - at < size) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t byte = static_cast<unsigned char>(bytes[at + i]);
    value |= byte << 8 * (bigEndian ? size - 1 - i : i);
  }
  return value;
}

uint16_t machineOf(const std::string& bytes, size_t at, bool bigEndian) {
  return uint16_t(fieldAt(bytes, at, 2, bigEndian));
}

// Whether the range of `count` entries of `entrySize` bytes at `offset`
// lies inside a file of `fileSize` bytes.
bool inside(uint64_t offset, uint64_t count, uint64_t entrySize,
            uint64_t fileSize) {
  return offset <= fileSize &&
         (entrySize == 0 || count <= (fileSize - offset) / entrySize);
}

std::string notFound(bool folderKnown, const std::string& folder,
                     const std::string& folderReason) {
  const std::string start = std::string("the client library ") + libraryFile;
  if (folderKnown)
    return start + " was not found: looked for in the program's folder (" +
           folder + ")" +
           (systemFoldersText ? std::string(", ") + systemFoldersText : "");
  if (systemFoldersText)
    return start + " was not found: looked for in " + systemFoldersText +
           "; not in the program's folder, which could not be known (" +
           folderReason + ")";
  return start +
         " was not looked for: the program's folder, the only place it is "
         "loaded from, could not be known (" +
         folderReason + ")";
}

// What a file of the library's name is, in a few words, for the line that
// names the other files that the search would have reached.
std::string kindOf(const std::string& path) {
  uint64_t size = 0;
  switch (pathKind(path, size)) {
    case PathKind::folder:
      return "a folder";
    case PathKind::other:
      return "not a regular file";
    case PathKind::none:
      return "gone";
    case PathKind::file:
      break;
  }
  switch (libraryHeader(fileStart(path, headerBytes))) {
    case LibraryHeader::thisMachine:
      return loadsPe ? "a " + std::to_string(width) + "-bit library"
                     : std::string("a library of this machine");
    case LibraryHeader::otherWidth:
      return "a " + std::to_string(width == 64 ? 32 : 64) + "-bit library";
    case LibraryHeader::otherMachine:
      return "a library for another machine";
    case LibraryHeader::none:
      break;
  }
  return "not a library";
}

// Why the file at `path`, which the system would not load for `reason`,
// cannot serve: its header, not the system's error code, tells a library
// of the other width from a file that is no library.
std::string unusable(const std::string& path, const std::string& start,
                     const std::string& reason) {
  const std::string head = "the client library " + path;
  switch (libraryHeader(start)) {
    case LibraryHeader::otherWidth:
      return head + " is not a " + std::to_string(width) +
             "-bit library but a " + std::to_string(width == 64 ? 32 : 64) +
             "-bit one: a 32-bit wcsrv2.dll needs the 32-bit fileshelf.exe "
             "(win32), a 64-bit one the 64-bit fileshelf.exe (win64)";
    case LibraryHeader::otherMachine:
      return head + " is not a valid library: it is built for another "
                    "machine (" + reason + ")";
    case LibraryHeader::none:
      return head + " is not a valid library (" + reason + ")";
    case LibraryHeader::thisMachine:
      break;
  }
  return head + " could not be loaded (" + reason + ")";
}

// Why the file at `path`, of `kind` and `size` bytes, is no library that
// may be handed to the system's loader; "" when it may. A folder, a pipe
// or a device is no library (a pipe would hold the loader forever), nor an
// ELF file whose header points past its end (its pages past the end would
// end the program when touched). A Windows loader checks its own format.
std::string notLoadable(const std::string& path, PathKind kind,
                        uint64_t size, const std::string& start) {
  const std::string head = "the client library " + path;
  if (kind == PathKind::folder) return head + " is a folder, not a library";
  if (kind != PathKind::file)
    return head +
           " is not a valid library: it is not a regular file but a pipe, "
           "a device or a socket";
  if (!loadsPe && libraryHeader(start) == LibraryHeader::thisMachine &&
      !elfTablesInside(start, size))
    return head + " is not a valid library: its header's tables reach past "
                  "its end (" + std::to_string(size) +
           " bytes): the file is cut short";
  return std::string();
}

// The files of the library's name in `folders` from `first` on, each
// with what it is: the operator sees which of them the search stopped
// short of, and which file to remove. "" when there are none.
std::string othersReached(const std::vector<std::string>& folders,
                          size_t first) {
  std::string others;
  for (size_t i = first; i < folders.size(); ++i) {
    const std::string path = folders[i] + libraryFile;
    uint64_t size = 0;
    if (pathKind(path, size) == PathKind::none) continue;
    others += (others.empty() ? "" : ", ") + path + " (" + kindOf(path) + ")";
  }
  if (others.empty()) return others;
  return "; other files of that name further on the search: " + others;
}

}  // namespace

LibraryHeader libraryHeader(const std::string& start) {
  if (start.size() >= 0x40 && start.compare(0, 2, "MZ") == 0) {
    if (!loadsPe) return LibraryHeader::none;
    const uint32_t pe = readU32(
        reinterpret_cast<const unsigned char*>(start.data()), 0x3c);
    if (pe > start.size() - 6 || start.compare(pe, 4, "PE\0\0", 4) != 0)
      return LibraryHeader::none;
    const uint16_t machine = machineOf(start, pe + 4, false);
    if (peMachine && machine == peMachine) return LibraryHeader::thisMachine;
    if (peOtherWidth && machine == peOtherWidth)
      return LibraryHeader::otherWidth;
    return LibraryHeader::otherMachine;
  }
  if (start.size() >= 20 && start.compare(0, 4, "\x7f" "ELF") == 0) {
    if (loadsPe) return LibraryHeader::none;
    const unsigned char fileClass = start[4], data = start[5];
    if (fileClass != elfClass || data != elfData)
      return LibraryHeader::otherMachine;
    const uint16_t machine = machineOf(start, 18, data == 2);
    return !elfMachine || machine == elfMachine ? LibraryHeader::thisMachine
                                                : LibraryHeader::otherMachine;
  }
  return LibraryHeader::none;
}

bool elfTablesInside(const std::string& start, uint64_t fileSize) {
  if (start.size() < 20 || start.compare(0, 4, "\x7f" "ELF") != 0)
    return false;
  const bool wide = start[4] == 2, big = start[5] == 2;
  const size_t word = wide ? 8 : 4;
  const size_t headerSize = wide ? 64 : 52;
  if (start.size() < headerSize || fileSize < headerSize) return false;
  const uint64_t programAt = fieldAt(start, wide ? 0x20 : 0x1c, word, big);
  const uint64_t sectionAt = fieldAt(start, wide ? 0x28 : 0x20, word, big);
  const uint64_t programSize = fieldAt(start, wide ? 0x36 : 0x2a, 2, big);
  const uint64_t programs = fieldAt(start, wide ? 0x38 : 0x2c, 2, big);
  const uint64_t sectionSize = fieldAt(start, wide ? 0x3a : 0x2e, 2, big);
  const uint64_t sections = fieldAt(start, wide ? 0x3c : 0x30, 2, big);
  if (!inside(programAt, programs, programSize, fileSize) ||
      !inside(sectionAt, sections, sectionSize, fileSize) ||
      !inside(programAt, programs, programSize, start.size()))
    return false;
  // Each loaded segment's bytes in the file.
  const size_t minimum = wide ? 0x28 : 0x14;
  if (programs && programSize < minimum) return false;
  for (uint64_t i = 0; i < programs; ++i) {
    const size_t entry = size_t(programAt + i * programSize);
    if (fieldAt(start, entry, 4, big) != 1) continue;  // PT_LOAD
    const uint64_t offset = fieldAt(start, entry + (wide ? 8 : 4), word, big);
    const uint64_t bytes =
        fieldAt(start, entry + (wide ? 0x20 : 0x10), word, big);
    if (!inside(offset, bytes, 1, fileSize)) return false;
  }
  return true;
}

void* loadClientLibrary(std::string& loadedFrom, std::string& problem) {
  std::string folder, folderReason;
  const bool folderKnown = programFolder(folder, folderReason);
  std::vector<std::string> folders;
  if (folderKnown) folders.push_back(folder);
  for (const std::string& shared : systemLibraryFolders())
    folders.push_back(shared);
  // A folder that the list names twice (the program's own folder on
  // PATH, the system folder on PATH) is one place to look.
  for (size_t i = 1; i < folders.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (sameFolder(folders[i], folders[j])) {
        folders.erase(folders.begin() + long(i--));
        break;
      }
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string path = folders[i] + libraryFile;
    uint64_t size = 0;
    const PathKind kind = pathKind(path, size);
    if (kind == PathKind::none) continue;
    const std::string start =
        kind == PathKind::file ? fileStart(path, headerBytes) : std::string();
    problem = notLoadable(path, kind, size, start);
    if (problem.empty()) {
      std::string reason;
      if (void* library = loadLibrary(path, pathFolders(), reason)) {
        loadedFrom = path;
        return library;
      }
      problem = unusable(path, start, reason);
    }
    problem += othersReached(folders, i + 1);
    return nullptr;
  }
  problem = notFound(folderKnown, folder, folderReason);
  return nullptr;
}

std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes) {
#if defined(_WIN32) && !defined(_WIN64)
  // A 32-bit library built without a .def file keeps the __stdcall
  // decoration in its export names: name@N (MinGW) or _name@N (Visual C++).
  const std::string decorated =
      std::string(name) + "@" + std::to_string(argumentBytes);
  return {name, decorated, "_" + decorated};
#else
  (void)argumentBytes;
  return {name};
#endif
}
