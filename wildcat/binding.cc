// The nine calls of the client library, found by name in the library that
// wildcat/library.cc loads, and the functions of wildcat/wcsrv2.h that
// forward to them. A forwarder whose call is not bound fails the way the
// library's calls fail, with zero.
#include "wildcat/binding.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wildcat/library.h"
#include "wildcat/wcsrv2.h"

namespace {

// The bound calls, each of the type of the function that forwards to it.
// Set by bindClientLibrary, read by the forwarders below. Process-wide
// because the library's link state is process-wide too: one library, bound
// once, serves the whole run.
decltype(&WildcatServerConnect) connectCall;
decltype(&WildcatServerCreateContext) createContextCall;
decltype(&LoginSystem) loginCall;
decltype(&WildcatServerDeleteContext) deleteContextCall;
decltype(&GetTotalFiles) totalFilesCall;
decltype(&GetFirstFileRec) firstFileCall;
decltype(&GetNextFileRec) nextFileCall;
decltype(&GetFullFileRec) fullFileCall;
decltype(&GetFileArea) fileAreaCall;

// One call: its plain name, the bytes its arguments take on a 32-bit
// stack (for the __stdcall decorations), and the pointer it is bound to,
// which `store` sets from an address the library exports (or clears).
struct LibraryCall {
  template <typename Function>
  LibraryCall(const char* name, unsigned argumentBytes, Function** pointer)
      : name(name),
        argumentBytes(argumentBytes),
        pointer(pointer),
        store([](void* slot, void* address) {
          *static_cast<Function**>(slot) = reinterpret_cast<Function*>(address);
        }) {}
  const char* name;
  unsigned argumentBytes;
  void* pointer;
  void (*store)(void* pointer, void* address);
};

const LibraryCall calls[] = {
    {"WildcatServerConnect", 4, &connectCall},
    {"WildcatServerCreateContext", 0, &createContextCall},
    {"LoginSystem", 0, &loginCall},
    {"WildcatServerDeleteContext", 0, &deleteContextCall},
    {"GetTotalFiles", 0, &totalFilesCall},
    {"GetFirstFileRec", 12, &firstFileCall},
    {"GetNextFileRec", 12, &nextFileCall},
    {"GetFullFileRec", 8, &fullFileCall},
    {"GetFileArea", 8, &fileAreaCall},
};

// Called at the connect step, after standard output has been flushed.
void reportMissing(const std::string& problem) {
  fprintf(stderr, "Error: %s\n", problem.c_str());
}

}  // namespace

bool bindClientLibrary() {
  std::string loadedFrom, problem;
  void* library = loadClientLibrary(loadedFrom, problem);
  if (!library) {
    reportMissing(problem);
    return false;
  }
  for (const LibraryCall& call : calls) {
    const std::vector<std::string> names =
        exportedNames(call.name, call.argumentBytes);
    void* address = nullptr;
    for (const std::string& name : names) {
      address = librarySymbol(library, name.c_str());
      if (address) break;
    }
    if (!address) {
      std::string tried;
      for (const std::string& name : names)
        tried += (tried.empty() ? "" : ", ") + name;
      reportMissing("the client library " + loadedFrom + " has no call " +
                    call.name + " (looked for " + tried + ")");
      for (const LibraryCall& unbound : calls)
        unbound.store(unbound.pointer, nullptr);
      return false;
    }
    call.store(call.pointer, address);
  }
  return true;
}

extern "C" {

WcBool WCSRV2_CALL WildcatServerConnect(const char* server) {
  return connectCall ? connectCall(server) : 0;
}

WcBool WCSRV2_CALL WildcatServerCreateContext() {
  return createContextCall ? createContextCall() : 0;
}

WcBool WCSRV2_CALL LoginSystem() { return loginCall ? loginCall() : 0; }

WcBool WCSRV2_CALL WildcatServerDeleteContext() {
  return deleteContextCall ? deleteContextCall() : 0;
}

uint32_t WCSRV2_CALL GetTotalFiles() {
  return totalFilesCall ? totalFilesCall() : 0;
}

WcBool WCSRV2_CALL GetFirstFileRec(int32_t keyNumber, FileRec* rec,
                                   uint32_t* walk) {
  return firstFileCall ? firstFileCall(keyNumber, rec, walk) : 0;
}

WcBool WCSRV2_CALL GetNextFileRec(int32_t keyNumber, FileRec* rec,
                                  uint32_t* walk) {
  return nextFileCall ? nextFileCall(keyNumber, rec, walk) : 0;
}

WcBool WCSRV2_CALL GetFullFileRec(FileRec* rec, FullFileRec* full) {
  return fullFileCall ? fullFileCall(rec, full) : 0;
}

WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec) {
  return fileAreaCall ? fileAreaCall(area, rec) : 0;
}

}  // extern "C"
