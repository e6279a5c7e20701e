// The Windows side of the seam on SQLite's file calls: its win32 file
// layer's CreateFileW, replaced by one that shows the check what the
// system opened, and for a confined file whether the system reached it in
// the folder held: Windows opens by name only, so the name is followed
// and the file found is held to the folder by its handle's final path.
#include "platform/sqlite_seam.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sqlite3.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/open_file.h"

namespace {

// The check and the confined file, set by checkDatabaseOpens and
// confineDatabaseFile and read by checkedOpen, which SQLite calls through
// its own table with nothing of the caller's: so process-wide.
OpenCheck openCheck = nullptr;
const HeldFolder* confinedFolder = nullptr;
std::wstring confinedPath;  // the folder's path and the file's name

// Whether `path` names the confined file or a companion of it (its name,
// '-' and more, in the same folder), as the system compares names.
bool isConfined(LPCWSTR path) {
  if (!confinedFolder) return false;
  const int length = int(confinedPath.size());
  if (int(wcslen(path)) < length ||
      CompareStringOrdinal(path, length, confinedPath.data(), length, TRUE) !=
          CSTR_EQUAL)
    return false;
  const wchar_t* rest = path + length;
  return *rest == L'\0' ||
         (*rest == L'-' && !wcschr(rest, L'\\') && !wcschr(rest, L'/'));
}

using OpenCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                 DWORD, DWORD, HANDLE);
OpenCall systemOpen = nullptr;

// SQLite's CreateFileW while a check is set: the system's open, then the
// check on the file that the handle holds (a reparse point followed),
// before SQLite has the handle.
HANDLE WINAPI checkedOpen(LPCWSTR path, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  HANDLE file =
      systemOpen(path, access, share, security, disposition, flags, model);
  if (file == INVALID_HANDLE_VALUE || !openCheck) return file;
  FileIdentity opened;
  std::string error;
  if (!openFileFacts(reinterpret_cast<intptr_t>(file), &opened, &error)) {
    const DWORD reason = GetLastError();
    CloseHandle(file);
    SetLastError(reason);
    return INVALID_HANDLE_VALUE;
  }
  OpenedWhere where = OpenedWhere::unconfined;
  if (isConfined(path)) {
    bool inFolder = false;
    if (!openFileInFolder(reinterpret_cast<intptr_t>(file), *confinedFolder,
                          &inFolder, &error)) {
      const DWORD reason = GetLastError();
      CloseHandle(file);
      SetLastError(reason);
      return INVALID_HANDLE_VALUE;
    }
    where = inFolder ? OpenedWhere::inFolder : OpenedWhere::outsideFolder;
  }
  if (openCheck(utf8(path, wcslen(path)), opened, where)) return file;
  CloseHandle(file);
  SetLastError(ERROR_FILE_INVALID);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool checkDatabaseOpens(OpenCheck check, std::string* error) {
  sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
  if (!files || files->iVersion < 3 || !files->xSetSystemCall ||
      !files->xGetSystemCall) {
    *error = "the database library's file layer takes no check";
    return false;
  }
  if (!systemOpen)
    systemOpen = reinterpret_cast<OpenCall>(
        reinterpret_cast<void*>(files->xGetSystemCall(files, "CreateFileW")));
  if (!systemOpen ||
      files->xSetSystemCall(files, "CreateFileW",
                            check ? reinterpret_cast<sqlite3_syscall_ptr>(
                                        reinterpret_cast<void*>(checkedOpen))
                                  : reinterpret_cast<sqlite3_syscall_ptr>(
                                        reinterpret_cast<void*>(systemOpen))) !=
          SQLITE_OK) {
    *error = "the database library's file layer takes no check";
    return false;
  }
  openCheck = check;
  return true;
}

bool confineDatabaseFile(const HeldFolder* folder, const std::string& name,
                         std::string* error) {
  (void)error;
  confinedFolder = folder;
  if (folder) confinedPath = wide(folder->path + name);
  return true;
}
