// The floor: SQLite's own cost of a run's statements, and nothing else.
//
//   floor DATABASE STATEMENTS
//
// Opens DATABASE with sqlite3_open and runs every statement of the
// STATEMENTS log (the format of execlog.c: one line per statement, a
// leading 'C' or '-' for a call with or without a row callback, "\\" and
// "\n" escapes) with sqlite3_exec, one after the other, in autocommit: the
// very calls that the program makes, with the very texts, minus the
// program's own work of reading the catalogue and building the texts.
//
// A statement with a callback gets one that reads its values as the sync
// lookup's does (atoi of each value). A failing statement is reported on
// standard error as "SQL error: ..." and the run goes on; the exit status
// is 0 when every statement ran, 1 when one failed, 2 on a usage or input
// error. The log is read line by line into one reused buffer, so the
// floor's memory does not grow with the log.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int lastValue = 0;

int readValues(void*, int columns, char** values, char**) {
  for (int i = 0; i < columns; ++i) lastValue = values[i] ? atoi(values[i]) : 0;
  return 0;
}

// Undoes the log's escapes in place in the `length` bytes of `text`, which
// a NUL ends; returns false on a malformed escape. Jumps from backslash to
// backslash, so a line without one costs a single memchr.
bool unescape(char* text, size_t length) {
  char* const end = text + length;
  char* in = static_cast<char*>(memchr(text, '\\', length));
  if (!in) return true;
  char* out = in;
  while (in) {
    const char escaped = in + 1 < end ? in[1] : '\0';
    if (escaped == '\\')
      *out++ = '\\';
    else if (escaped == 'n')
      *out++ = '\n';
    else
      return false;
    in += 2;
    char* next = static_cast<char*>(memchr(in, '\\', size_t(end - in)));
    const size_t plain = size_t((next ? next : end) - in);
    memmove(out, in, plain);
    out += plain;
    in = next;
  }
  *out = '\0';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor DATABASE STATEMENTS\n");
    return 2;
  }
  FILE* input = fopen(argv[2], "rb");
  if (!input) {
    perror(argv[2]);
    return 2;
  }
  static char inputBuffer[1 << 16];
  setvbuf(input, inputBuffer, _IOFBF, sizeof inputBuffer);

  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    fprintf(stderr, "floor: can't open %s\n", argv[1]);
    return 2;
  }

  char* line = nullptr;
  size_t room = 0;
  ssize_t length;
  long lineNumber = 0;
  int failures = 0;
  while ((length = getline(&line, &room, input)) > 0) {
    ++lineNumber;
    if (line[length - 1] == '\n') line[--length] = '\0';
    if (length < 1 || (line[0] != 'C' && line[0] != '-') ||
        !unescape(line + 1, size_t(length - 1))) {
      fprintf(stderr, "floor: %s:%ld: not a statement line\n", argv[2],
              lineNumber);
      return 2;
    }
    char* error = nullptr;
    const int result = sqlite3_exec(
        db, line + 1, line[0] == 'C' ? readValues : nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
      fprintf(stderr, "SQL error: %s\n",
              error ? error : sqlite3_errstr(result));
      sqlite3_free(error);
      ++failures;
    }
  }
  free(line);
  fclose(input);
  sqlite3_close(db);
  return failures ? 1 : 0;
}
