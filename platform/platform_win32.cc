// The Windows side of the platform layer. FILETIME, SYSTEMTIME and
// FileTimeToSystemTime come from windows.h; _time64, _itoa_s and vsprintf_s
// from the C run-time. What is left to this file is the HTML file's text
// mode and share mode.
#include "platform/platform.h"

#ifdef _MSC_VER
#include <share.h>
#endif

// The CRT's text mode turns every line feed written into CR LF.
const bool textModeWritesCRLF = true;

void openSharedTextFile(std::ofstream& stream, const char* name) {
#ifdef _MSC_VER
  // MSVC's streams take the share mode as a third argument; deny nothing.
  stream.open(name, std::ios::out | std::ios::trunc, _SH_DENYNO);
#else
  // libstdc++ opens through the CRT's fopen, whose share mode is
  // _SH_DENYNO: other processes may read and write the file meanwhile.
  stream.open(name, std::ios::out | std::ios::trunc);
#endif
}
