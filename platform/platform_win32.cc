// The Windows side of the platform layer: the shared file on the C
// run-time's descriptors, in binary mode and with a share mode that denies
// nothing; the program's folder and the system's library folders; and
// loading shared libraries by their full paths, in wide characters.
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

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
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

// UTF-8 to the system's wide characters and back.
std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                         int(text.size()), nullptr, 0);
  std::wstring converted(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()),
                        &converted[0], length);
  return converted;
}

std::string utf8(const wchar_t* text, size_t size) {
  if (size == 0) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr,
                                         0, nullptr, nullptr);
  std::string converted(size_t(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, int(size), &converted[0], length,
                        nullptr, nullptr);
  return converted;
}

// A path as the file calls take it: past MAX_PATH only with the prefix
// "\\?\", which also turns off the system's reading of '/' as a separator.
std::wstring systemPath(const std::string& path) {
  std::wstring converted = wide(path);
  if (converted.size() < MAX_PATH) return converted;
  for (wchar_t& c : converted)
    if (c == L'/') c = L'\\';
  if (converted.compare(0, 4, L"\\\\?\\") == 0) return converted;
  if (converted.compare(0, 2, L"\\\\") == 0)
    return L"\\\\?\\UNC\\" + converted.substr(2);
  return L"\\\\?\\" + converted;
}

// The system's text for an error code, without its closing line end;
// "%1" in it stands for `subject`.
std::string systemMessage(DWORD code, const std::string& subject) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  std::string message = text ? utf8(text, wcslen(text)) : std::string();
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' '))
    message.pop_back();
  const size_t insert = message.find("%1");
  if (insert != std::string::npos) message.replace(insert, 2, subject);
  return "error " + std::to_string(code) +
         (message.empty() ? std::string() : ": " + message);
}

// A path that a Windows call fills in, with a buffer that grows until it
// holds the whole text; "" with `error` set when the call fails. `call`
// returns the length written, or the buffer's size when it did not fit.
template <typename Call>
std::string filledPath(Call call, DWORD& error) {
  // A path holds at most 32,767 characters.
  for (DWORD size = MAX_PATH + 1; size <= 0x10000; size *= 2) {
    std::wstring path(size, L'\0');
    SetLastError(0);
    const DWORD length = call(&path[0], size);
    error = GetLastError();
    if (length == 0) return std::string();
    if (length < size) return utf8(path.data(), length);
  }
  error = ERROR_INSUFFICIENT_BUFFER;
  return std::string();
}

// `folder` with a closing separator.
std::string closedFolder(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  return folder;
}

// A drive letter, a colon and a separator; or a UNC path.
bool absoluteFolder(const std::string& entry) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) &&
      entry[1] == ':' && separator(entry[2]))
    return true;
  return entry.size() > 2 && separator(entry[0]) && separator(entry[1]) &&
         !separator(entry[2]);
}

}  // namespace

bool programFolder(std::string& folder, std::string& reason) {
  DWORD error = 0;
  const std::string path = filledPath(
      [](wchar_t* buffer, DWORD size) {
        return GetModuleFileNameW(nullptr, buffer, size);
      },
      error);
  const size_t end = path.find_last_of("\\/");
  if (path.empty() || end == std::string::npos ||
      !absoluteFolder(path.substr(0, end + 1))) {
    reason = path.empty() ? systemMessage(error, "the program")
                          : "not an absolute path: " + path;
    return false;
  }
  folder = path.substr(0, end + 1);
  return true;
}

std::vector<std::string> systemLibraryFolders() {
  std::vector<std::string> folders;
  DWORD error = 0;
  // GetSystemDirectoryW and GetWindowsDirectoryW return the size they need,
  // closing NUL included, when the buffer is too small.
  for (auto call : {GetSystemDirectoryW, GetWindowsDirectoryW}) {
    const std::string folder = filledPath(
        [call](wchar_t* buffer, DWORD size) -> DWORD {
          const UINT length = call(buffer, UINT(size));
          return length < size ? length : size;
        },
        error);
    if (absoluteFolder(folder)) folders.push_back(closedFolder(folder));
  }
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring path(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", &path[0], size);
  if (length == 0 || length >= size) return folders;
  const std::string entries = utf8(path.data(), length);
  for (size_t at = 0; at <= entries.size();) {
    size_t end = entries.find(';', at);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(at, end - at);
    if (absoluteFolder(entry)) folders.push_back(closedFolder(entry));
    at = end + 1;
  }
  return folders;
}

bool pathExists(const std::string& path) {
  return GetFileAttributesW(systemPath(path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

std::string fileStart(const std::string& path, size_t count) {
  std::string bytes(count, '\0');
  FILE* file = _wfopen(systemPath(path).c_str(), L"rb");
  bytes.resize(file ? fread(&bytes[0], 1, count, file) : 0);
  if (file) fclose(file);
  return bytes;
}

void* loadLibrary(const std::string& path, std::string& reason) {
  // No "cannot find" or "bad image" box: a program that runs with nobody
  // at the screen reports the failure in text.
  const UINT previousMode =
      SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The libraries that it loads in turn come from its own folder first
  // (the altered search), and with an empty DLL directory never from the
  // current one.
  SetDllDirectoryW(L"");
  HMODULE library = LoadLibraryExW(systemPath(path).c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (!library) {
    // For a file that is there, "not found" is of a library that it needs.
    reason = error == ERROR_MOD_NOT_FOUND && pathExists(path)
                 ? "a library that it needs was not found: " +
                       systemMessage(error, path)
                 : systemMessage(error, path);
  }
  return library;
}

void* librarySymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), symbol));
}
