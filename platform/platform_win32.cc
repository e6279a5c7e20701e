// The Windows side of the platform layer: the shared file on the C
// run-time's descriptors, in binary mode and with a share mode that denies
// nothing; and loading the client library.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// errno of the call that just failed; EIO should it have set none.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

int openSharedFile(const char* name, int& file) {
  int opened = -1;
  const int error =
      _sopen_s(&opened, name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
               _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0 || opened < 0) return error != 0 ? error : lastError();
  file = opened;
  return 0;
}

// _write takes an unsigned count: a larger buffer goes in pieces of 1 GiB.
int writeAll(int file, const char* bytes, size_t count) {
  while (count > 0) {
    const unsigned piece = count > 0x40000000u ? 0x40000000u : unsigned(count);
    const int taken = _write(file, bytes, piece);
    if (taken <= 0) return taken < 0 ? lastError() : EIO;
    bytes += taken;
    count -= size_t(taken);
  }
  return 0;
}

int closeFile(int file) { return _close(file) == 0 ? 0 : lastError(); }

namespace {

// The system's text for an error code, without its closing line end.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text ? text : "";
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' '))
    message.pop_back();
  return "error " + std::to_string(code) +
         (message.empty() ? std::string() : ": " + message);
}

// The file of a loaded module, or of the program itself for null.
std::string moduleFile(HMODULE module) {
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(path, length);
}

// A folder that a Windows call fills in, or "" when it fails.
template <typename Call>
std::string systemFolder(Call call) {
  char path[MAX_PATH + 1];
  const UINT length = call(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(path, length);
}

// Where the program's DLL search finds a file of that name, or "" when it
// finds none: the program's folder, the system folders, the folders on
// PATH. SearchPath alone would also look in the current folder, which the
// load below leaves out.
std::string searchedFile(const char* name, const std::string& programFolder) {
  std::string folders = programFolder + ";" +
                        systemFolder(GetSystemDirectoryA) + ";" +
                        systemFolder(GetWindowsDirectoryA);
  if (const char* path = getenv("PATH")) folders += std::string(";") + path;
  char found[MAX_PATH + 1];
  const DWORD length = SearchPathA(folders.c_str(), name, nullptr, MAX_PATH,
                                   found, nullptr);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(found, length);
}

}  // namespace

void* loadClientLibrary(std::string& loadedFrom, std::string& problem) {
  const char* const name = "wcsrv2.dll";
  std::string folder = moduleFile(nullptr);
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  // The current folder is the data folder, where fileshelf.db and the web
  // page are written: a wcsrv2.dll placed there must not run as the
  // nightly job's account. So the program finds the library itself, in
  // the folders the system's search has apart from that one, and loads it
  // by its full name; the libraries that it loads in turn are looked for
  // in its own folder first, and with an empty DLL directory never in the
  // current one.
  const std::string found = searchedFile(name, folder);
  if (found.empty()) {
    problem = std::string("the client library ") + name +
              " was not found: looked for in the program's folder (" +
              folder + "), the system folders and the folders on PATH";
    return nullptr;
  }
  // No "cannot find" or "bad image" box: the operator's nightly job runs
  // with nobody at the screen, and the failure is reported in text.
  const UINT previousMode =
      SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetDllDirectoryA("");
  HMODULE library =
      LoadLibraryExA(found.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (library) {
    loadedFrom = moduleFile(library);
    if (loadedFrom.empty()) loadedFrom = found;
    return library;
  }

  const char* const width = sizeof(void*) == 8 ? "64" : "32";
  if (error == ERROR_BAD_EXE_FORMAT) {
    // The system's own text for this one names no file ("%1").
    problem = "the client library " + found + " is not a " + width +
              "-bit library (error 193): a 32-bit wcsrv2.dll needs the "
              "32-bit fileshelf.exe (win32), a 64-bit one the 64-bit "
              "fileshelf.exe (win64)";
  } else if (error == ERROR_MOD_NOT_FOUND) {
    problem = "the client library " + found +
              " could not be loaded: a library that it needs was not "
              "found (" + systemMessage(error) + ")";
  } else {
    problem = "the client library " + found + " could not be loaded (" +
              systemMessage(error) + ")";
  }
  return nullptr;
}

std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes) {
#ifdef _WIN64
  (void)argumentBytes;
  return {name};
#else
  // A 32-bit library built without a .def file keeps the __stdcall
  // decoration in its export names: name@N (MinGW) or _name@N (Visual C++).
  const std::string decorated =
      std::string(name) + "@" + std::to_string(argumentBytes);
  return {name, decorated, "_" + decorated};
#endif
}

void* findLibrarySymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), symbol));
}
