// A client library that loads a library of its own by name only when its
// connect call runs, as a library may do while it works: the system's
// search for a library loaded that late must keep to the same folders as
// the search for its imports. Its connect succeeds only when that library
// was found; its context call fails, so a run ends there either way.
#include "wildcat/wcsrv2.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using NeededCall = int (*)();

NeededCall neededCall() {
#ifdef _WIN32
  HMODULE needed = LoadLibraryA("libfileshelf_needed.dll");
  return needed ? reinterpret_cast<NeededCall>(reinterpret_cast<void*>(
                      GetProcAddress(needed, "fileshelfNeededCall")))
                : nullptr;
#else
  void* needed = dlopen("libfileshelf_needed.so", RTLD_NOW | RTLD_LOCAL);
  return needed ? reinterpret_cast<NeededCall>(
                      dlsym(needed, "fileshelfNeededCall"))
                : nullptr;
#endif
}

}  // namespace

extern "C" {
WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char*) {
  const NeededCall call = neededCall();
  return call ? call() : 0;
}
WCSRV2_API WcBool WCSRV2_CALL WildcatServerCreateContext() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL LoginSystem() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL WildcatServerDeleteContext() { return 0; }
WCSRV2_API uint32_t WCSRV2_CALL GetTotalFiles() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL GetFirstFileRec(int32_t, FileRec*, uint32_t*) {
  return 0;
}
WCSRV2_API WcBool WCSRV2_CALL GetNextFileRec(int32_t, FileRec*, uint32_t*) {
  return 0;
}
WCSRV2_API WcBool WCSRV2_CALL GetFullFileRec(FileRec*, FullFileRec*) {
  return 0;
}
WCSRV2_API WcBool WCSRV2_CALL GetFileArea(int32_t, FileAreaRec*) { return 0; }
}
