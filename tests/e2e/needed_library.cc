// A library that the unloadable client library needs and that is never
// put beside it: the system then cannot load that client library, though
// the file is one of this machine.
#ifdef _WIN32
#define NEEDED_API extern "C" __declspec(dllexport)
#else
#define NEEDED_API extern "C"
#endif

NEEDED_API int fileshelfNeededCall() { return 1; }
