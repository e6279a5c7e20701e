// A client library that lacks two of the nine calls, GetFirstFileRec and
// GetFileArea: the program must name the first one it cannot find and end
// at its connect step. The calls it has all fail, so a program that ran on
// regardless would show it.
#include "wildcat/wcsrv2.h"

extern "C" {
WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char*) { return 0; }
WCSRV2_API WcBool WCSRV2_CALL WildcatServerCreateContext() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL LoginSystem() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL WildcatServerDeleteContext() { return 0; }
WCSRV2_API uint32_t WCSRV2_CALL GetTotalFiles() { return 0; }
WCSRV2_API WcBool WCSRV2_CALL GetNextFileRec(int32_t, FileRec*, uint32_t*) {
  return 0;
}
WCSRV2_API WcBool WCSRV2_CALL GetFullFileRec(FileRec*, FullFileRec*) {
  return 0;
}
}
