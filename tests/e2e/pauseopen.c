/* Pauses the program at the open of one file, for the tests of names
 * swapped while SQLite opens the publish's file or its journal: each
 * open(), open64(), openat() or openat64() whose path (for openat, the
 * path of its folder's descriptor, '/' and the name) ends with
 * FILESHELF_PAUSE_AT makes the file FILESHELF_PAUSE_MARK, then waits until
 * the file FILESHELF_PAUSE_GO is there (ten seconds at most) before it
 * opens; the path of each file so opened, as the system reached it, is
 * then added to FILESHELF_PAUSE_LOG, a line each. Preloaded into the
 * program (LD_PRELOAD). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Whether `path` of the folder `folder` (AT_FDCWD for none) ends with
 * FILESHELF_PAUSE_AT. */
static int matches(int folder, const char* path) {
  const char* at = getenv("FILESHELF_PAUSE_AT");
  if (!at || !*at) return 0;
  char full[8192];
  if (folder != AT_FDCWD && path[0] != '/') {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t length = readlink(link, full, sizeof full - 1);
    if (length < 0) return 0;
    full[length] = '\0';
    strncat(full, "/", sizeof full - strlen(full) - 1);
    strncat(full, path, sizeof full - strlen(full) - 1);
  } else {
    snprintf(full, sizeof full, "%s", path);
  }
  const size_t length = strlen(full), wanted = strlen(at);
  return length >= wanted && strcmp(full + length - wanted, at) == 0;
}

static void pause_here(void) {
  const char* mark = getenv("FILESHELF_PAUSE_MARK");
  const char* go = getenv("FILESHELF_PAUSE_GO");
  if (mark) {
    const int file = (int)syscall(SYS_openat, AT_FDCWD, mark,
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file >= 0) close(file);
  }
  for (int tries = 0; go && tries < 10000 && access(go, F_OK) != 0; ++tries)
    usleep(1000);
}

static void note(int file) {
  const char* log = getenv("FILESHELF_PAUSE_LOG");
  if (file < 0 || !log) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", file);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return;
  path[length] = '\n';
  const int out = (int)syscall(SYS_openat, AT_FDCWD, log,
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (out < 0) return;
  if (write(out, path, (size_t)length + 1) < 0) {
  }
  close(out);
}

static int opened(int folder, const char* path, int flags, mode_t mode) {
  const int paused = matches(folder, path);
  if (paused) pause_here();
  const int file = (int)syscall(SYS_openat, folder, path, flags, mode);
  if (paused) note(file);
  return file;
}

#define MODE_ARGUMENT(flags, mode)           \
  do {                                       \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
      va_list more;                          \
      va_start(more, flags);                 \
      mode = (mode_t)va_arg(more, int);      \
      va_end(more);                          \
    }                                        \
  } while (0)

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return opened(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return opened(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return opened(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARGUMENT(flags, mode);
  return opened(folder, path, flags, mode);
}
