/* Kills the program at one of its writes to a file, for the tests of a
 * publish killed midway: the N-th call of write(), pwrite() or pwrite64()
 * on a descriptor other than the standard streams ends the process with
 * SIGKILL before anything of it is written, as a power loss or a kill
 * would at that moment. Preloaded into the program (LD_PRELOAD).
 *
 *   FILESHELF_KILL_WRITE_AT  N: the N-th counted write kills; 0 or unset:
 *                            none does
 *   FILESHELF_WRITE_COUNT    a file that receives, at exit, how many
 *                            writes were counted (a run that is not killed
 *                            tells the test how far the writes go) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static long writes;

/* Counts a write on `fd`, and kills the process when it is the one. */
static void counted(int fd) {
  if (fd <= 2) return;
  const char* at = getenv("FILESHELF_KILL_WRITE_AT");
  if (++writes == (at ? atol(at) : 0)) kill(getpid(), SIGKILL);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  counted(fd);
  return syscall(SYS_write, fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  counted(fd);
  return syscall(SYS_pwrite64, fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  counted(fd);
  return syscall(SYS_pwrite64, fd, bytes, count, offset);
}

__attribute__((destructor)) static void writeCount(void) {
  const char* path = getenv("FILESHELF_WRITE_COUNT");
  if (!path) return;
  FILE* file = fopen(path, "w");
  if (!file) return;
  fprintf(file, "%ld\n", writes);
  fclose(file);
}
