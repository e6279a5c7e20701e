/* measure: runs one command and reports its wall time and resource use.
 *
 *   measure REPORT COMMAND [ARGUMENT...]
 *
 * Starts COMMAND with this process's standard streams, waits for it with
 * wait4, and writes one line into the file REPORT:
 *   <wall seconds> <user seconds> <system seconds> <peak RSS KiB> <status>
 * The wall time runs from just before fork to the end of wait4. The peak
 * RSS is the child's ru_maxrss. Linux takes that peak over the process's
 * life before its exec too, when it is still a copy of the launcher, so
 * the launcher must be smaller than anything it measures: this one holds
 * about a mebibyte, where a Python interpreter holds fifteen. The status
 * is the exit status, or 128 + the signal.
 * measure's own exit status is 0 when the report was written. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  struct timespec start, end;
  struct rusage usage;
  int status = 0;
  pid_t child;
  FILE* report;
  if (argc < 3) {
    fprintf(stderr, "usage: measure REPORT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &start);
  child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  report = fopen(argv[1], "w");
  if (!report) {
    perror(argv[1]);
    return 2;
  }
  fprintf(report, "%.6f %.6f %.6f %ld %d\n",
          (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
          seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return fclose(report) == 0 ? 0 : 2;
}
