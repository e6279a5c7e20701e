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

// Enough of a file for the PE header that its DOS header points to.
constexpr size_t headerBytes = 4096;

unsigned byteAt(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

uint16_t machineOf(const std::string& bytes, size_t at, bool bigEndian) {
  const unsigned first = byteAt(bytes, at), second = byteAt(bytes, at + 1);
  return uint16_t(bigEndian ? first << 8 | second : second << 8 | first);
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

// Why the file at `path`, which the system would not load for `reason`,
// cannot serve: its header, not the system's error code, tells a library
// of the other width from a file that is no library.
std::string unusable(const std::string& path, const std::string& reason) {
  const std::string start = "the client library " + path;
  switch (libraryHeader(fileStart(path, headerBytes))) {
    case LibraryHeader::otherWidth:
      return start + " is not a " + std::to_string(width) +
             "-bit library but a " + std::to_string(width == 64 ? 32 : 64) +
             "-bit one: a 32-bit wcsrv2.dll needs the 32-bit fileshelf.exe "
             "(win32), a 64-bit one the 64-bit fileshelf.exe (win64)";
    case LibraryHeader::otherMachine:
      return start + " is not a valid library: it is built for another "
                     "machine (" + reason + ")";
    case LibraryHeader::none:
      return start + " is not a valid library (" + reason + ")";
    case LibraryHeader::thisMachine:
      break;
  }
  return start + " could not be loaded (" + reason + ")";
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

void* loadClientLibrary(std::string& loadedFrom, std::string& problem) {
  std::string folder, folderReason;
  const bool folderKnown = programFolder(folder, folderReason);
  std::vector<std::string> folders;
  if (folderKnown) folders.push_back(folder);
  for (const std::string& shared : systemLibraryFolders())
    folders.push_back(shared);
  for (const std::string& candidate : folders) {
    const std::string path = candidate + libraryFile;
    if (!pathExists(path)) continue;
    std::string reason;
    if (void* library = loadLibrary(path, reason)) {
      loadedFrom = path;
      return library;
    }
    problem = unusable(path, reason);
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
