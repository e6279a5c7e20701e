/* Fails one allocation of the program, the way SQLite's own tests do: the
 * N-th malloc, calloc or realloc counted from the start of main (so the C
 * and C++ run-times' own start-up is left alone) returns null. SQLite is
 * compiled into the program, so its allocations are counted with the
 * program's. Preloaded into the program (LD_PRELOAD) by the
 * allocation-failure tests. It also fails one write of the program to a
 * file, or the close of one file, for the page's tests.
 *
 *   FILESHELF_FAIL_AT       N: the N-th counted allocation fails; 0 or
 *                           unset: none fails
 *   FILESHELF_ALLOC_COUNT   a file that receives, at exit, how many
 *                           allocations were counted (a run with none
 *                           failing tells the sweep how far to go)
 *   FILESHELF_FAIL_WRITE_AT N: the N-th call of write() on a descriptor
 *                           other than the standard streams fails with
 *                           ENOSPC, writing nothing (the C library's own
 *                           streams do not call write() through here)
 *   FILESHELF_FAIL_CLOSE_OF NAME: close() of a descriptor open on a file
 *                           named NAME (the last part of its path) fails
 *                           with EIO; the descriptor is closed all the
 *                           same, as Linux closes it when a close reports
 *                           an error, so that only the report differs
 *   FILESHELF_WATCH         NAME: whether a file NAME exists (a path from
 *                           the program's current folder) is noted at the
 *                           allocation that fails and at each fflush() of
 *                           the program (the flush before an error line,
 *                           and fatal's, before its message)
 *   FILESHELF_WATCH_LOG     the file that receives one line per note:
 *                           "allocation: " or "flush: ", then "there" or
 *                           "absent"
 *
 * glibc's own entry points serve the allocations that pass, so nothing
 * here allocates or needs the dynamic loader while counting. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);

static int counting;
static long counted;
static long failAt;

/* Notes whether FILESHELF_WATCH's file exists, after `moment`; with
 * system calls alone, so that it allocates nothing. */
static void noteWatched(const char* moment) {
  const char* name = getenv("FILESHELF_WATCH");
  const char* log = getenv("FILESHELF_WATCH_LOG");
  if (!name || !log) return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, log,
                              O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const int there = syscall(SYS_faccessat, AT_FDCWD, name, F_OK, 0) == 0;
  char line[64];
  strcpy(line, moment);
  strcat(line, there ? ": there\n" : ": absent\n");
  const long length = (long)strlen(line);
  if (syscall(SYS_write, fd, line, (size_t)length) != length) {
    /* the test sees a line missing */
  }
  syscall(SYS_close, fd);
}

/* True when this allocation is the one to fail. */
static int failsNow(void) {
  if (!counting) return 0;
  if (++counted != failAt) return 0;
  noteWatched("allocation");
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return failsNow() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return failsNow() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  return failsNow() ? NULL : __libc_realloc(pointer, size);
}

static long writes;

ssize_t write(int fd, const void* bytes, size_t count) {
  if (fd > 2) {
    const char* at = getenv("FILESHELF_FAIL_WRITE_AT");
    if (at && ++writes == atol(at)) {
      errno = ENOSPC;
      return -1;
    }
  }
  return syscall(SYS_write, fd, bytes, count);
}

/* Whether `fd` is open on a file whose path ends in "/" and `name`. */
static int isOpenOn(int fd, const char* name) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const char* last = strrchr(path, '/');
  return last && strcmp(last + 1, name) == 0;
}

int close(int fd) {
  const char* name = getenv("FILESHELF_FAIL_CLOSE_OF");
  const int failing = fd > 2 && name && *name && isOpenOn(fd, name);
  const long closed = syscall(SYS_close, fd);
  if (failing && closed == 0) {
    errno = EIO;
    return -1;
  }
  return (int)closed;
}

typedef int (*FlushCall)(FILE*);
static FlushCall systemFlush;

int fflush(FILE* stream) {
  if (!systemFlush) systemFlush = (FlushCall)dlsym(RTLD_NEXT, "fflush");
  if (counting) noteWatched("flush");
  return systemFlush(stream);
}

/* main, entered through the C library's start-up, which is taken over
 * here to start counting when main begins. */
typedef int (*MainCall)(int, char**, char**);
typedef int (*StartCall)(MainCall, int, char**, void (*)(void), void (*)(void),
                         void (*)(void), void*);
static MainCall programMain;

static int countedMain(int argc, char** argv, char** environment) {
  const char* at = getenv("FILESHELF_FAIL_AT");
  failAt = at ? atol(at) : 0;
  counting = 1;
  return programMain(argc, argv, environment);
}

int __libc_start_main(MainCall main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*loaderFini)(void),
                      void* stackEnd) {
  const StartCall start = (StartCall)dlsym(RTLD_NEXT, "__libc_start_main");
  systemFlush = (FlushCall)dlsym(RTLD_NEXT, "fflush");
  programMain = main;
  return start(countedMain, argc, argv, init, fini, loaderFini, stackEnd);
}

__attribute__((destructor)) static void writeCount(void) {
  counting = 0;
  const char* path = getenv("FILESHELF_ALLOC_COUNT");
  if (!path) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%ld\n", counted);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) != length) { /* the sweep sees it */
  }
  close(fd);
}
