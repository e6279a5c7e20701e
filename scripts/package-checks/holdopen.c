/* Holds a file open the way a reading program does that shares reading
 * and writing but not deletion (as SQLite opens its database on Windows),
 * so that replacing the file fails while it is held:
 *   holdopen FILE RELEASE SECONDS
 * Opens FILE, prints "holding" on standard output, and lets go when the
 * file RELEASE exists or SECONDS have passed. Status 0, or 1 when FILE
 * cannot be opened. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: holdopen FILE RELEASE SECONDS\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "holdopen: cannot open %s: error %lu\n", argv[1],
            (unsigned long)GetLastError());
    return 1;
  }
  printf("holding\n");
  fflush(stdout);
  const ULONGLONG deadline = GetTickCount64() + 1000ull * atoi(argv[3]);
  while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount64() < deadline)
    Sleep(20);
  CloseHandle(file);
  return 0;
}
