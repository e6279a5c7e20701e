// A client library of this machine that the system cannot load where the
// tests put it: it needs a library of its own (needed_library.cc) that is
// not beside it. Its one call would serve a connect, so a program that
// loaded it regardless would get past its connect step.
#include "wildcat/wcsrv2.h"

#ifdef _WIN32
extern "C" __declspec(dllimport) int fileshelfNeededCall();
#else
extern "C" int fileshelfNeededCall();
#endif

extern "C" {
WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char*) {
  return fileshelfNeededCall();
}
}
