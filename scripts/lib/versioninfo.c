/* Prints the version resource of a Windows program as Windows itself reads
 * it (GetFileVersionInfo, VerQueryValue), one "Name: value" line each:
 *   versioninfo.exe PROGRAM.exe
 * The packages' test builds this with MinGW-w64 and runs it under Wine on
 * the packed fileshelf.exe. Exits 1 when the program has no version
 * resource or lacks one of the texts. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  static const char* const names[] = {
      "FileVersion",    "ProductVersion",   "ProductName",
      "FileDescription", "OriginalFilename", "LegalCopyright"};
  if (argc != 2) {
    fprintf(stderr, "usage: versioninfo PROGRAM.exe\n");
    return 2;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  void* info = size ? malloc(size) : NULL;
  if (!info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    fprintf(stderr, "versioninfo: %s has no version resource (error %lu)\n",
            argv[1], (unsigned long)GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || !fixed) {
    fprintf(stderr, "versioninfo: no fixed file version\n");
    return 1;
  }
  printf("Fixed FileVersion: %lu.%lu.%lu.%lu\n",
         (unsigned long)HIWORD(fixed->dwFileVersionMS),
         (unsigned long)LOWORD(fixed->dwFileVersionMS),
         (unsigned long)HIWORD(fixed->dwFileVersionLS),
         (unsigned long)LOWORD(fixed->dwFileVersionLS));
  printf("Fixed ProductVersion: %lu.%lu.%lu.%lu\n",
         (unsigned long)HIWORD(fixed->dwProductVersionMS),
         (unsigned long)LOWORD(fixed->dwProductVersionMS),
         (unsigned long)HIWORD(fixed->dwProductVersionLS),
         (unsigned long)LOWORD(fixed->dwProductVersionLS));
  int status = 0;
  for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
    char query[64];
    char* value = NULL;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904b0\\%s", names[i]);
    if (VerQueryValueA(info, query, (void**)&value, &length) && value) {
      printf("%s: %s\n", names[i], value);
    } else {
      fprintf(stderr, "versioninfo: no %s\n", names[i]);
      status = 1;
    }
  }
  free(info);
  return status;
}
