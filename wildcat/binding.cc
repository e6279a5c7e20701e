// The nine calls of the client library, found by name in the library that
// wildcat/library.cc loads, and the functions of wildcat/wcsrv2.h that
// forward to them. Each call is written once, in the list below: its
// bound pointer, its row in the table of names and its forwarder are made
// from that one line. The forwarders run only after bindClientLibrary has
// bound every call (the connect step ends the run otherwise).
#include "wildcat/binding.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "wildcat/library.h"
#include "wildcat/wcsrv2.h"

// Each call of wcsrv2.h: its name, its parameters and the arguments the
// forwarder hands on. Its result type is taken from the declaration.
#define CLIENT_LIBRARY_CALLS(CALL)                                           \
  CALL(WildcatServerConnect, (const char* server), (server))                 \
  CALL(WildcatServerCreateContext, (), ())                                   \
  CALL(LoginSystem, (), ())                                                  \
  CALL(WildcatServerDeleteContext, (), ())                                   \
  CALL(GetTotalFiles, (), ())                                                \
  CALL(GetFirstFileRec, (int32_t keyNumber, FileRec * rec, uint32_t * walk), \
       (keyNumber, rec, walk))                                               \
  CALL(GetNextFileRec, (int32_t keyNumber, FileRec * rec, uint32_t * walk),  \
       (keyNumber, rec, walk))                                               \
  CALL(GetFullFileRec, (FileRec * rec, FullFileRec * full), (rec, full))     \
  CALL(GetFileArea, (int32_t area, FileAreaRec * rec), (area, rec))

namespace {

// What the binding takes from a call's type: its result, and the bytes
// that its arguments take on the stack, each rounded up to four, as a
// 32-bit __stdcall decoration counts them (only the 32-bit Windows program
// looks its calls up by that count).
template <typename Function>
struct CallType;
template <typename Returned, typename... Arguments>
struct CallType<Returned WCSRV2_CALL(Arguments...)> {
  using Result = Returned;
  static constexpr unsigned argumentBytes =
      (0u + ... + unsigned((sizeof(Arguments) + 3) / 4 * 4));
};

// The bound calls, each of the type of the function that forwards to it.
// Set by bindClientLibrary, read by the forwarders. Process-wide because
// the library's link state is process-wide too: one library, bound once,
// serves the whole run.
#define BOUND_POINTER(name, parameters, arguments) decltype(&name) name##Bound;
CLIENT_LIBRARY_CALLS(BOUND_POINTER)
#undef BOUND_POINTER

// One call: its plain name, the bytes its arguments take, and the pointer
// it is bound to, which `store` sets from an address the library exports.
struct LibraryCall {
  template <typename Function>
  LibraryCall(const char* name, Function** pointer)
      : name(name),
        argumentBytes(CallType<Function>::argumentBytes),
        pointer(pointer),
        store([](void* slot, void* address) {
          *static_cast<Function**>(slot) = reinterpret_cast<Function*>(address);
        }) {}
  const char* name;
  unsigned argumentBytes;
  void* pointer;
  void (*store)(void* pointer, void* address);
};

#define TABLE_ROW(name, parameters, arguments) {#name, &name##Bound},
const LibraryCall calls[] = {CLIENT_LIBRARY_CALLS(TABLE_ROW)};
#undef TABLE_ROW

}  // namespace

bool bindClientLibrary(std::string* error) {
  void* library = nullptr;
  std::string loadedFrom;
  if (!loadClientLibrary(&library, &loadedFrom, error)) return false;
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
      *error = "the client library " + loadedFrom + " has no call " +
               call.name + " (looked for " + tried + ")";
      return false;
    }
    call.store(call.pointer, address);
  }
  return true;
}

// The forwarders: the definitions of wcsrv2.h's declarations.
#define FORWARDER(name, parameters, arguments)                   \
  CallType<decltype(name)>::Result WCSRV2_CALL name parameters { \
    return name##Bound arguments;                                \
  }
extern "C" {
CLIENT_LIBRARY_CALLS(FORWARDER)
}  // extern "C"
#undef FORWARDER
