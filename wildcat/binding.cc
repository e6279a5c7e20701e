// The nine calls of the client library, found by name in the library that
// the platform layer loads, and the functions of wildcat/wcsrv2.h that
// forward to them. A forwarder whose call is not bound fails the way the
// library's calls fail, with zero.
#include "wildcat/binding.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "wildcat/wcsrv2.h"

namespace {

// One call: its plain name, the bytes its arguments take on a 32-bit
// stack (for the __stdcall decorations), and where its address is kept.
struct LibraryCall {
  const char* name;
  unsigned argumentBytes;
  void* address;
};

// Set by bindClientLibrary, read by the forwarders below. Process-wide
// because the library's link state is process-wide too: one library, bound
// once, serves the whole run.
LibraryCall calls[] = {
    {"WildcatServerConnect", 4, nullptr},
    {"WildcatServerCreateContext", 0, nullptr},
    {"LoginSystem", 0, nullptr},
    {"WildcatServerDeleteContext", 0, nullptr},
    {"GetTotalFiles", 0, nullptr},
    {"GetFirstFileRec", 12, nullptr},
    {"GetNextFileRec", 12, nullptr},
    {"GetFullFileRec", 8, nullptr},
    {"GetFileArea", 8, nullptr},
};
enum CallIndex {
  connectCall,
  createContextCall,
  loginCall,
  deleteContextCall,
  totalFilesCall,
  firstFileCall,
  nextFileCall,
  fullFileCall,
  fileAreaCall,
  callCount
};
static_assert(sizeof calls / sizeof calls[0] == callCount,
              "one table entry for each call");

// The bound address of a call as the type of the function it stands for.
template <typename Function>
Function* boundCall(CallIndex index, Function*) {
  return reinterpret_cast<Function*>(calls[index].address);
}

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
  for (LibraryCall& call : calls) {
    const std::vector<std::string> names =
        exportedNames(call.name, call.argumentBytes);
    for (const std::string& name : names) {
      call.address = findLibrarySymbol(library, name.c_str());
      if (call.address) break;
    }
    if (!call.address) {
      std::string tried;
      for (const std::string& name : names)
        tried += (tried.empty() ? "" : ", ") + name;
      reportMissing("the client library " + loadedFrom + " has no call " +
                    call.name + " (looked for " + tried + ")");
      for (LibraryCall& unbound : calls) unbound.address = nullptr;
      return false;
    }
  }
  return true;
}

extern "C" {

WcBool WCSRV2_CALL WildcatServerConnect(const char* server) {
  auto call = boundCall(connectCall, &WildcatServerConnect);
  return call ? call(server) : 0;
}

WcBool WCSRV2_CALL WildcatServerCreateContext() {
  auto call = boundCall(createContextCall, &WildcatServerCreateContext);
  return call ? call() : 0;
}

WcBool WCSRV2_CALL LoginSystem() {
  auto call = boundCall(loginCall, &LoginSystem);
  return call ? call() : 0;
}

WcBool WCSRV2_CALL WildcatServerDeleteContext() {
  auto call = boundCall(deleteContextCall, &WildcatServerDeleteContext);
  return call ? call() : 0;
}

uint32_t WCSRV2_CALL GetTotalFiles() {
  auto call = boundCall(totalFilesCall, &GetTotalFiles);
  return call ? call() : 0;
}

WcBool WCSRV2_CALL GetFirstFileRec(int32_t keyNumber, FileRec* rec,
                                   uint32_t* walk) {
  auto call = boundCall(firstFileCall, &GetFirstFileRec);
  return call ? call(keyNumber, rec, walk) : 0;
}

WcBool WCSRV2_CALL GetNextFileRec(int32_t keyNumber, FileRec* rec,
                                  uint32_t* walk) {
  auto call = boundCall(nextFileCall, &GetNextFileRec);
  return call ? call(keyNumber, rec, walk) : 0;
}

WcBool WCSRV2_CALL GetFullFileRec(FileRec* rec, FullFileRec* full) {
  auto call = boundCall(fullFileCall, &GetFullFileRec);
  return call ? call(rec, full) : 0;
}

WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec) {
  auto call = boundCall(fileAreaCall, &GetFileArea);
  return call ? call(area, rec) : 0;
}

}  // extern "C"
