/* execlog: an LD_PRELOAD library that logs every statement text that a
 * program hands to sqlite3_exec, then runs it through the real one.
 *
 *   FILESHELF_EXECLOG=stmts.log LD_PRELOAD=libexeclog.so fileshelf /e
 *
 * The log has one line per call, in call order:
 *   - the first byte is 'C' when the call had a row callback, '-' when not;
 *   - then the statement text, with '\' written as "\\" and a line feed as
 *     "\n", so any text without a NUL (which sqlite3_exec cannot see past
 *     anyway) fits on one line;
 *   - then a line feed.
 * Only the program's own calls are logged: a call that SQLite makes from
 * inside sqlite3_exec is passed through unlogged. The log is written with
 * the C library's buffering and closed when the process exits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*ExecCallback)(void*, int, char**, char**);
typedef int (*ExecFunction)(void*, const char*, ExecCallback, void*, char**);

static ExecFunction realExec;
static FILE* logFile;
static int depth;

static void openLog(void) {
  const char* path = getenv("FILESHELF_EXECLOG");
  realExec = (ExecFunction)dlsym(RTLD_NEXT, "sqlite3_exec");
  if (!realExec) {
    fprintf(stderr, "execlog: no sqlite3_exec to wrap\n");
    abort();
  }
  if (path && *path) {
    logFile = fopen(path, "w");
    if (!logFile) {
      perror(path);
      abort();
    }
  }
}

static void logStatement(const char* sql, int hasCallback) {
  const char* p;
  putc_unlocked(hasCallback ? 'C' : '-', logFile);
  for (p = sql; *p; ++p) {
    if (*p == '\\') {
      putc_unlocked('\\', logFile);
      putc_unlocked('\\', logFile);
    } else if (*p == '\n') {
      putc_unlocked('\\', logFile);
      putc_unlocked('n', logFile);
    } else {
      putc_unlocked(*p, logFile);
    }
  }
  putc_unlocked('\n', logFile);
}

int sqlite3_exec(void* db, const char* sql, ExecCallback callback,
                 void* argument, char** errorMessage) {
  int result;
  if (!realExec) openLog();
  if (depth == 0 && logFile && sql) logStatement(sql, callback != NULL);
  ++depth;
  result = realExec(db, sql, callback, argument, errorMessage);
  --depth;
  return result;
}

__attribute__((destructor)) static void closeLog(void) {
  if (logFile) fclose(logFile);
  logFile = NULL;
}
