// The Windows side of the platform layer: the shared file on the C
// run-time's descriptors, in binary mode and with a share mode that denies
// nothing; the program's folder and the system's library folders; and
// loading shared libraries by their full paths, in wide characters; and
// whole files: their identity by volume serial and file index, reparse
// points, the account's temporary folder. A file call's reason is the C
// run-time's text for errno (strerror), a system call's the system's own
// text for its error code.
#include "platform/platform.h"
#include "platform/open_file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// Fails with the C run-time's text of `number`.
bool runtimeFailWith(int number, std::string* error) {
  *error = std::strerror(number);
  return false;
}

// Fails with the text of errno of the C run-time's call that just failed;
// EIO should it have set none.
bool runtimeFailed(std::string* error) {
  return runtimeFailWith(errno != 0 ? errno : EIO, error);
}

}  // namespace

bool openSharedFile(const char* name, int* file, std::string* error) {
  int opened = -1;
  const int number =
      _sopen_s(&opened, name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
               _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (number != 0) return runtimeFailWith(number, error);
  if (opened < 0) return runtimeFailed(error);
  *file = opened;
  return true;
}

// _write takes an unsigned count: a larger buffer goes in pieces of 1 GiB.
bool writeAll(int file, const char* bytes, size_t count, std::string* error) {
  while (count > 0) {
    const unsigned piece = count > 0x40000000u ? 0x40000000u : unsigned(count);
    const int taken = _write(file, bytes, piece);
    if (taken < 0) return runtimeFailed(error);
    if (taken == 0) return runtimeFailWith(EIO, error);
    bytes += taken;
    count -= size_t(taken);
  }
  return true;
}

bool closeFile(int file, std::string* error) {
  return _close(file) == 0 || runtimeFailed(error);
}

std::string libraryFileName(const std::string& name) { return name + ".dll"; }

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

namespace {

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

// "error N: " and the system's text for the error code N, without its
// closing line end, formatted without its inserts: a "%1" in it is then
// replaced by `subject`, which names what the call was about, unless
// `subject` is "".
std::string systemMessage(DWORD code, const std::string& subject) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  std::string message = text ? utf8(text, wcslen(text)) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' ||
                              message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  const size_t insert = message.find("%1");
  if (insert != std::string::npos && !subject.empty())
    message.replace(insert, 2, subject);
  return "error " + std::to_string(code) +
         (message.empty() ? std::string() : ": " + message);
}

// Fails with the system's text for `code`, its insert filled with
// `subject`; with `named`, after `subject` and a colon.
bool failWith(DWORD code, std::string* error, const std::string& subject,
              bool named = false) {
  *error =
      (named ? subject + ": " : std::string()) + systemMessage(code, subject);
  return false;
}

// Fails with the system's text for the last error of the call that just
// failed.
bool failed(std::string* error, const std::string& subject,
            bool named = false) {
  return failWith(GetLastError(), error, subject, named);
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

// A path of this many bytes has at most as many wide characters: with the
// longest prefix, "\\?\UNC\" for the "\\" it replaces, and the closing
// NUL it fits in 32,767.
size_t longestPath() { return 32767 - 6 - 1; }

bool programFolder(std::string* folder, std::string* error) {
  DWORD code = 0;
  const std::string path = filledPath(
      [](wchar_t* buffer, DWORD size) {
        return GetModuleFileNameW(nullptr, buffer, size);
      },
      code);
  if (path.empty()) return failWith(code, error, "");
  const size_t end = path.find_last_of("\\/");
  if (end == std::string::npos || !absoluteFolder(path.substr(0, end + 1))) {
    *error = "not an absolute path: " + path;
    return false;
  }
  *folder = path.substr(0, end + 1);
  return true;
}

bool sameFolder(const std::string& first, const std::string& second) {
  const std::wstring one = wide(first), other = wide(second);
  return CompareStringOrdinal(one.data(), int(one.size()), other.data(),
                              int(other.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// A folder that a call of `call`'s kind fills in (GetSystemDirectoryW and
// the like, which return the size they need, closing NUL included, when
// the buffer is too small), with its closing separator; "" when it fails.
template <typename Call>
std::string filledFolder(Call call) {
  DWORD error = 0;
  const std::string folder = filledPath(
      [call](wchar_t* buffer, DWORD size) -> DWORD {
        const UINT length = call(buffer, UINT(size));
        return length < size ? length : size;
      },
      error);
  return absoluteFolder(folder) ? closedFolder(folder) : std::string();
}

}  // namespace

std::string systemLibraryFolder() {
#ifndef _WIN64
  // A 32-bit program on 64-bit Windows that names the system folder reads
  // SysWOW64: the folder is named as the files read are.
  BOOL redirected = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &redirected) && redirected) {
    const std::string wow = filledFolder(GetSystemWow64DirectoryW);
    if (!wow.empty()) return wow;
  }
#endif
  return filledFolder(GetSystemDirectoryW);
}

std::string systemRootFolder() { return filledFolder(GetWindowsDirectoryW); }

std::vector<std::string> pathFolders() {
  std::vector<std::string> folders;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring path(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", &path[0], size);
  if (length == 0 || length >= size) return folders;
  const std::string entries = utf8(path.data(), length);
  // An entry that names the system folder, in any letter case, is the
  // folder that the program's file calls read there.
  const std::string system = filledFolder(GetSystemDirectoryW);
  const std::string read = systemLibraryFolder();
  for (size_t at = 0; at <= entries.size();) {
    size_t end = entries.find(';', at);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(at, end - at);
    if (absoluteFolder(entry)) {
      const std::string folder = closedFolder(entry);
      folders.push_back(!system.empty() && sameFolder(folder, system) ? read
                                                                      : folder);
    }
    at = end + 1;
  }
  return folders;
}

bool fileStart(const std::string& path, size_t count, std::string* bytes,
               std::string* error) {
  // A folder opens (for its attributes) and reads as nothing.
  HANDLE file =
      CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(error, path);
  std::string start(count, '\0');
  size_t got = 0;
  bool read = true;
  while (read && got < count) {
    const DWORD piece =
        count - got > 0x40000000u ? 0x40000000u : DWORD(count - got);
    DWORD taken = 0;
    read = ReadFile(file, &start[got], piece, &taken, nullptr) != 0;
    const DWORD code = GetLastError();
    if (!read && code != ERROR_INVALID_FUNCTION &&
        code != ERROR_ACCESS_DENIED) {
      CloseHandle(file);
      return failWith(code, error, path);
    }
    if (taken == 0) break;
    got += taken;
  }
  CloseHandle(file);
  start.resize(got);
  bytes->swap(start);
  return true;
}

namespace {

// The calls that confine the system's search for libraries loaded by name
// to named folders. Windows 8 has them, Vista and 7 with their update
// (KB2533623), and LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_ flags
// only where they are; they are looked up while the program runs, so that
// the program still starts where they are absent.
using SetDefaultFoldersCall = BOOL(WINAPI*)(DWORD);
using AddFolderCall = void*(WINAPI*)(const wchar_t*);

struct ConfinedSearch {
  SetDefaultFoldersCall setDefaultFolders = nullptr;
  AddFolderCall addFolder = nullptr;
};

template <typename Call>
Call kernelCall(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<Call>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                : nullptr;
}

ConfinedSearch confinedSearch() {
  ConfinedSearch search;
  search.setDefaultFolders =
      kernelCall<SetDefaultFoldersCall>("SetDefaultDllDirectories");
  search.addFolder = kernelCall<AddFolderCall>("AddDllDirectory");
  if (!search.setDefaultFolders || !search.addFolder) search = ConfinedSearch();
  return search;
}

}  // namespace

bool loadLibrary(const std::string& path,
                 const std::vector<std::string>& neededFolders, void** library,
                 LoadFailure* failure) {
  // No "cannot find" or "bad image" box: a program that runs with nobody
  // at the screen reports the failure in text.
  const UINT previousMode =
      SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE loaded = nullptr;
  DWORD code = 0;
  const ConfinedSearch search = confinedSearch();
  if (search.setDefaultFolders &&
      search.setDefaultFolders(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
    // Its imports from its own folder, the system folder and the folders
    // named, and from nowhere else; and for the rest of the run, every
    // library loaded by name (one that it loads while it works) from the
    // program's folder, its folder, the folders named and the system
    // folder.
    std::vector<std::string> folders = {
        path.substr(0, path.find_last_of("\\/") + 1)};
    folders.insert(folders.end(), neededFolders.begin(), neededFolders.end());
    for (const std::string& folder : folders)
      search.addFolder(systemPath(folder).c_str());
    loaded = LoadLibraryExW(systemPath(path).c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                LOAD_LIBRARY_SEARCH_USER_DIRS);
    code = GetLastError();
  } else {
    // Its imports from its own folder first (the altered search), and
    // with an empty DLL directory never from the current one; PATH is
    // still searched as the system searches it.
    SetDllDirectoryW(L"");
    loaded = LoadLibraryExW(systemPath(path).c_str(), nullptr,
                            LOAD_WITH_ALTERED_SEARCH_PATH);
    code = GetLastError();
  }
  if (loaded) {
    SetErrorMode(previousMode);
    *library = loaded;
    return true;
  }
  *failure = LoadFailure();
  failure->code = int(code);
  failure->text = systemMessage(code, path);
  if (code == ERROR_MOD_NOT_FOUND) failure->fault = LoadFault::moduleMissing;
  if (code == ERROR_BAD_EXE_FORMAT) {
    // The loader names no module: the file mapped alone, without what it
    // imports and without running any of its code, tells whether the bad
    // image is the file's own or one that it needs.
    failure->fault = LoadFault::badImage;
    HMODULE alone = LoadLibraryExW(systemPath(path).c_str(), nullptr,
                                   DONT_RESOLVE_DLL_REFERENCES);
    failure->mapsAlone = alone != nullptr;
    if (alone) FreeLibrary(alone);
  }
  SetErrorMode(previousMode);
  return false;
}

void* librarySymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), symbol));
}

std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes) {
#ifdef _WIN64
  (void)argumentBytes;
  return {name};
#else
  const std::string decorated =
      std::string(name) + "@" + std::to_string(argumentBytes);
  return {name, decorated, "_" + decorated};
#endif
}

// msvcrt's own time is 32-bit in a 32-bit program; _time64 is not.
int64_t clockSeconds() { return int64_t(_time64(nullptr)); }

uint64_t steadyMilliseconds() { return GetTickCount64(); }

// GetTempPath2W (Windows 11, and 10 with its updates) gives a program that
// runs as SYSTEM the system's own protected folder rather than the
// Windows folder's Temp, where every user may create files; GetTempPathW
// where it is absent.
using TempPathCall = DWORD(WINAPI*)(DWORD, wchar_t*);

bool temporaryFolder(std::string* folder, std::string* error) {
  TempPathCall call = kernelCall<TempPathCall>("GetTempPath2W");
  if (!call) call = GetTempPathW;
  DWORD code = 0;
  const std::string path = filledPath(
      [call](wchar_t* buffer, DWORD size) {
        const DWORD length = call(size, buffer);
        return length < size ? length : size;
      },
      code);
  if (path.empty()) return failWith(code, error, "");
  *folder = closedFolder(path);
  return true;
}

namespace {

// The account's own security identifier from the process's token into
// `sid` (of at most SECURITY_MAX_SID_SIZE bytes); with `defaultOwner`, the
// owner that the system gives the account's new files instead (for an
// elevated administrator, the Administrators group).
bool accountSid(BYTE* sid, std::string* error, bool defaultOwner = false) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return failed(error, "the process's token");
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool got =
      GetTokenInformation(token, defaultOwner ? TokenOwner : TokenUser, buffer,
                          sizeof buffer, &size) != 0;
  const DWORD code = GetLastError();
  CloseHandle(token);
  if (!got) return failWith(code, error, "the process's token");
  const PSID found = defaultOwner
                         ? reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner
                         : reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  CopySid(SECURITY_MAX_SID_SIZE, sid, found);
  return true;
}

// The accounts that a private folder's rights name, in their order: the
// account itself, SYSTEM and Administrators.
struct PrivateHolders {
  BYTE account[SECURITY_MAX_SID_SIZE];
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
};

bool privateHolders(PrivateHolders* holders, std::string* error) {
  DWORD systemSize = sizeof holders->system,
        administratorsSize = sizeof holders->administrators;
  if (!accountSid(holders->account, error)) return false;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, holders->system,
                          &systemSize) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                          holders->administrators, &administratorsSize))
    return failed(error, "a well-known account");
  return true;
}

// Whether a folder's list of rights is private as makePrivateFolder makes
// it: nothing inherited from above, and each entry an allowing one for the
// account, SYSTEM or Administrators. The mark that protects the list
// (SE_DACL_PROTECTED) is what keeps it so; a list without inherited
// entries is what it gives, and all that a system without lists of its own
// (Wine, which makes them from a Unix mode) can show.
bool privateRights(const ACL* acl, PrivateHolders& holders) {
  if (!acl) return false;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(acl), index, &entry)) return false;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & INHERITED_ACE) != 0)
      return false;
    PSID holder = const_cast<DWORD*>(&allowed->SidStart);
    if (!EqualSid(holder, holders.account) &&
        !EqualSid(holder, holders.system) &&
        !EqualSid(holder, holders.administrators))
      return false;
  }
  return true;
}

// The owner and the rights of the file or folder open as `file` into
// `facts`: whether another than the account, or the owner that it gives
// its new files, owns it, and whether a folder is private.
bool securityFacts(HANDLE file, const std::string& path, FileIdentity* facts,
                   std::string* error) {
  PrivateHolders holders;
  BYTE newFiles[SECURITY_MAX_SID_SIZE];
  if (!privateHolders(&holders, error) || !accountSid(newFiles, error, true))
    return false;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      GetSecurityInfo(file, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &acl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return failWith(code, error, path);
  facts->otherOwner = !owner || (!EqualSid(owner, holders.account) &&
                                 !EqualSid(owner, newFiles));
  facts->privateFolder =
      facts->kind == PathKind::folder && privateRights(acl, holders);
  LocalFree(descriptor);
  return true;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info);

// `path` without its closing separators.
std::string withoutSeparator(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  return path;
}

// Opens `path` to read its attributes and its security, the name itself
// unless `follow`; `file` stays INVALID_HANDLE_VALUE when nothing is
// there. Where the account may not read its security, it is opened for
// its attributes alone and `secured` is false: the owner may always read
// it, so that is a file of another's.
bool openEntry(const std::string& path, bool follow, HANDLE* file,
               bool* secured, std::string* error) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  *secured = true;
  *file = CreateFileW(systemPath(path).c_str(), READ_CONTROL, share, nullptr,
                      OPEN_EXISTING, flags, nullptr);
  if (*file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    *secured = false;
    *file = CreateFileW(systemPath(path).c_str(), 0, share, nullptr,
                        OPEN_EXISTING, flags, nullptr);
  }
  if (*file != INVALID_HANDLE_VALUE) return true;
  // A name that no file may have is nothing there too.
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || failWith(code, error, path);
}

}  // namespace

bool examinePath(const std::string& given, Links links, FileIdentity* facts,
                 std::string* error) {
  const std::string path = withoutSeparator(given);
  *facts = FileIdentity();
  HANDLE file = INVALID_HANDLE_VALUE;
  bool secured = true;
  if (!openEntry(path, false, &file, &secured, error)) return false;
  if (file == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    failed(error, path);
    CloseHandle(file);
    return false;
  }
  // The name's own entry tells too: a system that cannot open a link itself
  // (Wine, whose links are Unix ones) opens what it leads to.
  const DWORD named = GetFileAttributesW(systemPath(path).c_str());
  const DWORD attributes =
      info.dwFileAttributes | (named != INVALID_FILE_ATTRIBUTES ? named : 0);
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (link && links == Links::followed) {
    CloseHandle(file);
    if (!openEntry(path, true, &file, &secured, error)) return false;
    facts->link = true;
    if (file == INVALID_HANDLE_VALUE) return true;
    if (!GetFileInformationByHandle(file, &info)) {
      failed(error, path);
      CloseHandle(file);
      return false;
    }
  }
  FileIdentity found = identityOf(info);
  // What a link leads to is a folder or a file, whatever its own
  // attributes say; a link not followed is neither.
  if (link && links == Links::followed && found.kind == PathKind::other)
    found.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? PathKind::folder
                     : PathKind::file;
  if (link && links == Links::notFollowed) found.kind = PathKind::other;
  found.link = link;
  found.otherOwner = true;
  const bool examined = !secured || securityFacts(file, path, &found, error);
  CloseHandle(file);
  if (examined) *facts = found;
  return examined;
}

bool makePrivateFolder(const std::string& parent, const std::string& stem,
                       std::string* folder, std::string* error) {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof bytes))
    return failed(error, "the random source");
  std::string path = parent + stem;
  for (const unsigned char value : bytes) {
    path += "0123456789abcdef"[value >> 4];
    path += "0123456789abcdef"[value & 15];
  }
  // Made before the folder is, so that setting `folder` allocates nothing
  // once the folder exists.
  std::string closed = path + "\\";
  // The account owns it; full access for the account, SYSTEM and
  // Administrators, passed down to files (OI) and folders (CI) made in it;
  // the list protected, so that nothing of the parent's is inherited.
  PrivateHolders named;
  if (!privateHolders(&named, error)) return false;
  const PSID holders[] = {named.account, named.system, named.administrators};
  DWORD aclSize = sizeof(ACL);
  for (const PSID holder : holders)
    aclSize += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(holder);
  alignas(DWORD) BYTE aclBytes[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) +
                                                  SECURITY_MAX_SID_SIZE)];
  PACL acl = reinterpret_cast<PACL>(aclBytes);
  SECURITY_DESCRIPTOR descriptor;
  bool built = InitializeAcl(acl, aclSize, ACL_REVISION) != 0;
  for (const PSID holder : holders)
    built = built &&
            AddAccessAllowedAceEx(acl, ACL_REVISION,
                                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                  FILE_ALL_ACCESS, holder) != 0;
  built =
      built &&
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorOwner(&descriptor, named.account, FALSE) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED,
                                   SE_DACL_PROTECTED);
  if (!built) return failed(error, path);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  if (!CreateDirectoryW(systemPath(path).c_str(), &attributes))
    return failed(error, path);
  // Checked as later calls reach it: the folder itself, the account's,
  // with the rights it was given.
  FileIdentity made;
  std::string checking;
  const bool examined = examinePath(path, Links::notFollowed, &made, &checking);
  const bool own = examined && made.kind == PathKind::folder && !made.link &&
                   !made.otherOwner;
  if (!own || !made.privateFolder) {
    RemoveDirectoryW(systemPath(path).c_str());
    *error = !examined ? checking
             : !own    ? "it is not a folder of the account's own"
                       : "its rights are not the private ones it was given";
    return false;
  }
  folder->swap(closed);
  return true;
}

bool listFolder(const std::string& folder, std::vector<std::string>* names,
                std::string* error) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(systemPath(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return failed(error, folder);
  std::vector<std::string> listed;
  do {
    const std::string name = utf8(found.cFileName, wcslen(found.cFileName));
    if (name != "." && name != "..") listed.push_back(name);
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return failWith(code, error, folder);
  *names = std::move(listed);
  return true;
}

// A reparse point is removed itself (RemoveDirectoryW for one that stands
// for a folder, DeleteFileW for one that stands for a file): neither
// follows it. Every entry is tried; the first failure's path and reason
// go to `error`.
bool removeTree(const std::string& path, std::string* error) {
  const std::string at = withoutSeparator(path);
  const std::wstring name = systemPath(at);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           failWith(code, error, at, true);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !reparse) {
    std::vector<std::string> names;
    if (!listFolder(at + "\\", &names, error)) return false;
    bool removed = true;
    for (const std::string& entry : names) {
      std::string reason;
      if (!removeTree(at + "\\" + entry, &reason) && removed) {
        *error = reason;
        removed = false;
      }
    }
    if (!removed) return false;
  }
  // Neither a read-only file nor a read-only folder may be deleted.
  if (!reparse && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(name.c_str(),
                       attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str()))
    return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         failWith(code, error, at, true);
}

// The lock is the file open without sharing: no other open succeeds while
// it is held. The file is deleted when its handle closes, which the
// system does for a process that ends however it ends.
bool createLockFile(const std::string& path, intptr_t* lock,
                    std::string* error) {
  HANDLE file =
      CreateFileW(systemPath(path).c_str(),
                  GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(error, path);
  *lock = reinterpret_cast<intptr_t>(file);
  return true;
}

bool releaseLockFile(intptr_t lock, const std::string& path,
                     std::string* error) {
  return CloseHandle(reinterpret_cast<HANDLE>(lock)) || failed(error, path);
}

bool lockHeld(const std::string& path, bool* held, std::string* error) {
  HANDLE file =
      CreateFileW(systemPath(path).c_str(), GENERIC_READ, 0, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    *held = false;
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION) {
    *held = true;
    return true;
  }
  *held = false;
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         failWith(code, error, path);
}

bool removeFile(const std::string& path, std::string* error) {
  if (DeleteFileW(systemPath(path).c_str())) return true;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || failWith(code, error, path);
}

bool readWholeFile(const std::string& path, std::string* bytes,
                   std::string* error) {
  HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(error, path);
  std::string read;
  char buffer[65536];
  for (;;) {
    DWORD taken = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &taken, nullptr)) {
      failed(error, path);
      CloseHandle(file);
      return false;
    }
    if (taken == 0) break;
    read.append(buffer, taken);
  }
  CloseHandle(file);
  *bytes = std::move(read);
  return true;
}

std::string systemErrorText(int code, const std::string& subject) {
  return systemMessage(DWORD(code), subject);
}

namespace {

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.number = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.names = info.nNumberOfLinks;
  identity.kind =
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? PathKind::other
      : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? PathKind::folder
                                                             : PathKind::file;
  identity.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return identity;
}

}  // namespace

bool sameIdentity(const FileIdentity& first, const FileIdentity& second) {
  return first.volume == second.volume && first.number == second.number;
}

bool openFileFacts(intptr_t open, FileIdentity* facts, std::string* error) {
  // The seam on SQLite's opens hands a failure on to SQLite as the system's
  // last error, which the making of the text may change: it is set again.
  HANDLE file = reinterpret_cast<HANDLE>(open);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    const DWORD code = GetLastError();
    failWith(code, error, "the open file");
    SetLastError(code);
    return false;
  }
  FileIdentity found = identityOf(info);
  if (!securityFacts(file, "the open file", &found, error)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  *facts = found;
  return true;
}
namespace {

// The folder of the file or folder open as `file`, by the final path of
// its handle (every reparse point on the way followed, as the system
// reached it), without its last name; "" with `error` set when the
// system will not say.
std::string finalFolderOf(HANDLE file, bool itself, std::string* error) {
  DWORD code = 0;
  const std::string path = filledPath(
      [file](wchar_t* buffer, DWORD size) -> DWORD {
        const DWORD length = GetFinalPathNameByHandleW(
            file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        return length < size ? length : size;
      },
      code);
  if (path.empty()) {
    *error = systemMessage(code, "");
    return path;
  }
  if (itself) return withoutSeparator(path);
  return path.substr(0, path.find_last_of("\\/"));
}

// Opens `path` itself, a reparse point not followed, for its attributes
// and its final path.
HANDLE openItself(const std::string& path, DWORD share) {
  return CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, share,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// Whether each folder of `folders` (paths without their closing
// separator) is a folder and no reparse point; `linked` set for one that
// is a reparse point.
bool noReparsePoint(const std::vector<std::string>& folders, bool* linked,
                    std::string* error) {
  for (const std::string& folder : folders) {
    HANDLE file = openItself(folder, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                         FILE_SHARE_DELETE);
    if (file == INVALID_HANDLE_VALUE) {
      *error = systemMessage(GetLastError(), folder);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = GetFileInformationByHandle(file, &info) != 0;
    if (!got) *error = systemMessage(GetLastError(), folder);
    CloseHandle(file);
    if (!got) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      *linked = true;
      *error = "a reparse point";
      return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = systemMessage(ERROR_DIRECTORY, folder);
      return false;
    }
  }
  return true;
}

}  // namespace

bool holdFolderOf(const std::string& path, HeldFolder* folder,
                  std::string* name, bool* linked, std::string* error) {
  *linked = false;
  if (path.empty() || path.back() == '\\' || path.back() == '/') {
    *error = systemMessage(ERROR_INVALID_NAME, path);
    return false;
  }
  // Absolute, with "." and ".." taken by name, as the database library
  // names the file too.
  DWORD code = 0;
  const std::wstring given = systemPath(path);
  const std::string full = filledPath(
      [&given](wchar_t* buffer, DWORD size) -> DWORD {
        const DWORD length =
            GetFullPathNameW(given.c_str(), size, buffer, nullptr);
        return length < size ? length : size;
      },
      code);
  const size_t last = full.find_last_of("\\/");
  if (full.empty() || last == std::string::npos) {
    *error = systemMessage(code, path);
    return false;
  }
  // The folders from the root's first one down: a drive's root
  // ("C:\"), a share's ("\\server\share\") or a long path's prefix is
  // the system's.
  size_t root = 0;
  if (full.compare(0, 4, "\\\\?\\") == 0) {
    root = full.compare(4, 4, "UNC\\") == 0
               ? full.find('\\', full.find('\\', 8) + 1)
               : full.find('\\', 4);
  } else if (full.compare(0, 2, "\\\\") == 0) {
    root = full.find('\\', full.find('\\', 2) + 1);
  } else {
    root = full.find_first_of("\\/");
  }
  std::vector<std::string> folders;
  for (size_t at = full.find_first_of("\\/", root + 1);
       root != std::string::npos && at != std::string::npos && at <= last;
       at = full.find_first_of("\\/", at + 1))
    folders.push_back(full.substr(0, at));
  const std::string held = full.substr(0, last + 1);
  if (!noReparsePoint(folders, linked, error)) return false;
  // Held without sharing its removal, so that no one renames it away
  // while it is held; where another holds it so, shared.
  HANDLE file = openItself(held, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
    file = openItself(held,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (file == INVALID_HANDLE_VALUE) {
    *error = systemMessage(GetLastError(), held);
    return false;
  }
  // The same folders again once it is held: a reparse point put on the
  // way while it was opened shows now.
  if (!noReparsePoint(folders, linked, error)) {
    CloseHandle(file);
    return false;
  }
  releaseFolder(folder);
  folder->handle = reinterpret_cast<intptr_t>(file);
  folder->path = held;
  *name = full.substr(last + 1);
  return true;
}

void releaseFolder(HeldFolder* folder) {
  if (folder->handle != -1)
    CloseHandle(reinterpret_cast<HANDLE>(folder->handle));
  folder->handle = -1;
  folder->path.clear();
}

bool openFileInFolder(intptr_t file, const HeldFolder& folder, bool* inFolder,
                      std::string* error) {
  const std::string held =
      finalFolderOf(reinterpret_cast<HANDLE>(folder.handle), true, error);
  if (held.empty()) return false;
  const std::string found =
      finalFolderOf(reinterpret_cast<HANDLE>(file), false, error);
  if (found.empty()) return false;
  *inFolder = sameFolder(held + "\\", found + "\\");
  return true;
}

bool entryIdentity(const HeldFolder& folder, const std::string& name,
                   FileIdentity* identity, std::string* error) {
  const std::string path = folder.path + name;
  HANDLE file =
      openItself(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (file == INVALID_HANDLE_VALUE) {
    *error = systemMessage(GetLastError(), path);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool got = GetFileInformationByHandle(file, &info) != 0;
  if (!got) *error = systemMessage(GetLastError(), path);
  bool inFolder = false;
  if (got)
    got = openFileInFolder(reinterpret_cast<intptr_t>(file), folder, &inFolder,
                           error);
  CloseHandle(file);
  if (got && !inFolder) {
    *error = "it is not in the folder " + folder.path;
    return false;
  }
  if (got) *identity = identityOf(info);
  return got;
}
