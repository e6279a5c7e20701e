// A client library with a function that it calls and that nothing
// defines: bound lazily, it would serve the connect, context and login,
// and the run would die in the walk, at the first call of it, with every
// row marked. The program binds every symbol when it loads the library,
// so the library is refused at once. Built on POSIX only: a Windows
// linker refuses to make it.
#include "wildcat/wcsrv2.h"

extern "C" WcBool fileshelfNowhere();

extern "C" {
WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char*) { return 1; }
WCSRV2_API WcBool WCSRV2_CALL WildcatServerCreateContext() { return 1; }
WCSRV2_API WcBool WCSRV2_CALL LoginSystem() { return 1; }
WCSRV2_API WcBool WCSRV2_CALL WildcatServerDeleteContext() { return 1; }
WCSRV2_API uint32_t WCSRV2_CALL GetTotalFiles() { return 1; }
WCSRV2_API WcBool WCSRV2_CALL GetFirstFileRec(int32_t, FileRec*, uint32_t*) {
  return fileshelfNowhere();
}
WCSRV2_API WcBool WCSRV2_CALL GetNextFileRec(int32_t, FileRec*, uint32_t*) {
  return fileshelfNowhere();
}
WCSRV2_API WcBool WCSRV2_CALL GetFullFileRec(FileRec*, FullFileRec*) {
  return 1;
}
WCSRV2_API WcBool WCSRV2_CALL GetFileArea(int32_t, FileAreaRec*) { return 1; }
}
