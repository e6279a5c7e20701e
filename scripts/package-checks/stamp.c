/* Takes fileshelf.exe's place in a copy of the package, so that the
 * times between nightly.cmd's runs can be measured:
 *   fileshelf.exe SWITCH ...
 * Appends "SWITCH START END" to the file that FILESHELF_STAMPS names, the
 * times in milliseconds of the system clock, and ends with the status
 * that FILESHELF_STAMP_U gives for /u and FILESHELF_STAMP_P for /p (1
 * where unset). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long long nowMs(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((((unsigned long long)now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
}

int main(int argc, char** argv) {
  unsigned long long start = nowMs();
  const char* name = argc > 1 && strcmp(argv[1], "/p") == 0 ? "FILESHELF_STAMP_P"
                                                            : "FILESHELF_STAMP_U";
  const char* status = getenv(name);
  const char* stamps = getenv("FILESHELF_STAMPS");
  FILE* file = stamps ? fopen(stamps, "a") : NULL;
  if (!file) {
    fprintf(stderr, "stamp: FILESHELF_STAMPS names no file to append to\n");
    return 2;
  }
  fprintf(file, "%s %llu %llu\n", argc > 1 ? argv[1] : "-", start, nowMs());
  fclose(file);
  return status ? atoi(status) : 1;
}
