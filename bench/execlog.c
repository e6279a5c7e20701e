/* execlog: logs every statement text that the program hands to
 * sqlite3_exec, then runs it. It is linked into a build of the program of
 * its own (bench/CMakeLists.txt, fileshelf-logged) with the linker's
 * --wrap=sqlite3_exec, so every call of the program's reaches
 * __wrap_sqlite3_exec, whether SQLite is compiled into the program or a
 * shared library; a call that SQLite makes inside itself is not wrapped.
 *
 *   FILESHELF_EXECLOG=stmts.log build-bench/tools/fileshelf-logged /e
 *
 * The log has one line per call, in call order:
 *   - the first byte is 'C' when the call had a row callback, '-' when not;
 *   - then the statement text, with '\' written as "\\" and a line feed as
 *     "\n", so any text without a NUL (which sqlite3_exec cannot see past
 *     anyway) fits on one line;
 *   - then a line feed.
 * Without FILESHELF_EXECLOG nothing is logged. The log is written with the
 * C library's buffering and closed when the process exits. */
#include <stdio.h>
#include <stdlib.h>

typedef int (*ExecCallback)(void*, int, char**, char**);

int __real_sqlite3_exec(void* db, const char* sql, ExecCallback callback,
                        void* argument, char** errorMessage);

static FILE* logFile;
static int opened;

static void openLog(void) {
  const char* path = getenv("FILESHELF_EXECLOG");
  opened = 1;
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

int __wrap_sqlite3_exec(void* db, const char* sql, ExecCallback callback,
                        void* argument, char** errorMessage) {
  if (!opened) openLog();
  if (logFile && sql) logStatement(sql, callback != NULL);
  return __real_sqlite3_exec(db, sql, callback, argument, errorMessage);
}

__attribute__((destructor)) static void closeLog(void) {
  if (logFile) fclose(logFile);
  logFile = NULL;
}
