/* Takes fileshelf.exe's place in a copy of the package, so that the
 * times between nightly.cmd's runs can be measured and what it passes can
 * be seen:
 *   fileshelf.exe SWITCH ARGS...
 * Appends "SWITCH START END ARGS..." to the file that FILESHELF_STAMPS
 * names, the times in milliseconds of the system clock, and ends with the
 * status that FILESHELF_STAMP_U gives for /u and FILESHELF_STAMP_P for /p
 * (1 where unset). Either may list statuses apart by blanks, one for each
 * run of its switch in turn (the file's earlier lines count them), the
 * last for every run after it: "1 0" ends the first run with 1 and every
 * later one with 0. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long long nowMs(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((((unsigned long long)now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
}

/* The runs of `name` that the stamps file already holds. */
static int earlierRuns(const char* stamps, const char* name) {
  char line[4096];
  int runs = 0;
  size_t length = strlen(name);
  FILE* file = fopen(stamps, "r");
  if (!file) return 0;
  while (fgets(line, sizeof line, file))
    if (strncmp(line, name, length) == 0 && line[length] == ' ') ++runs;
  fclose(file);
  return runs;
}

/* The status of the run after `runs` earlier ones, from the list `statuses`. */
static int statusOf(const char* statuses, int runs) {
  const char* at = statuses;
  char* end;
  long status = strtol(at, &end, 10);
  while (runs-- > 0) {
    char* next;
    long following = strtol(end, &next, 10);
    if (next == end) break;
    status = following;
    end = next;
  }
  return (int)status;
}

int main(int argc, char** argv) {
  unsigned long long start = nowMs();
  const char* name = argc > 1 ? argv[1] : "-";
  const char* statuses =
      getenv(strcmp(name, "/p") == 0 ? "FILESHELF_STAMP_P" : "FILESHELF_STAMP_U");
  const char* stamps = getenv("FILESHELF_STAMPS");
  int runs, i;
  FILE* file;
  if (!stamps) {
    fprintf(stderr, "stamp: FILESHELF_STAMPS names no file to append to\n");
    return 2;
  }
  runs = earlierRuns(stamps, name);
  file = fopen(stamps, "a");
  if (!file) {
    fprintf(stderr, "stamp: cannot append to %s\n", stamps);
    return 2;
  }
  fprintf(file, "%s %llu %llu", name, start, nowMs());
  for (i = 2; i < argc; ++i) fprintf(file, " %s", argv[i]);
  fprintf(file, "\n");
  fclose(file);
  return statuses ? statusOf(statuses, runs) : 1;
}
