// The flush floor: the least that a query page costs when every line end
// of the file is flushed, and nothing else.
//
//   flushfloor DATABASE SQL PAGE
//
// Opens DATABASE with sqlite3_open, runs SQL with sqlite3_exec and a row
// callback, and writes what `fileshelf /s SQL /w` writes, byte for byte:
// into PAGE the table of sqloutput.htm (a header line of column names
// before the first row, "<tr>", one "<td>value</td>" line per value,
// "</tr>", and "</table>" at the end; CR LF line ends, a line feed inside
// a value as CR LF, an SQL NULL as "NULL"), with one write(2) per line
// end; on standard output the echo ("value | " per value, a line feed per
// row), built a row at a time and buffered by stdio as the program's is.
// Each line of the page is built in a buffer of its own and written whole, so
// the floor's only costs are SQLite's stepping, the bytes, and one system call
// per line of the page.
//
// Exit status 0 when the query ran, 1 when it failed ("SQL error: ..." on
// standard error), 2 on a usage error or a failed write.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int page = -1;
bool headerWritten = false;

// A text being built: grows only for a value longer than any before it.
struct Text {
  char* bytes = nullptr;
  size_t length = 0;
  size_t room = 0;
};

Text line;  // the line of the page
Text row;   // the echo of the row

void add(Text& text, const char* bytes, size_t length) {
  if (text.length + length > text.room) {
    text.room = 2 * (text.length + length) + 256;
    text.bytes = static_cast<char*>(realloc(text.bytes, text.room));
    if (!text.bytes) exit(2);
  }
  memcpy(text.bytes + text.length, bytes, length);
  text.length += length;
}

void add(const char* bytes, size_t length) { add(line, bytes, length); }

// A value of the page: each line feed as CR LF.
void addValue(const char* text) {
  for (const char* lf; (lf = strchr(text, '\n')) != nullptr; text = lf + 1) {
    add(text, size_t(lf - text));
    add("\r\n", 2);
  }
  add(text, strlen(text));
}

// Ends the line with CR LF and writes it with one system call.
void endLine() {
  add("\r\n", 2);
  for (size_t done = 0; done < line.length;) {
    const ssize_t wrote = write(page, line.bytes + done, line.length - done);
    if (wrote <= 0) {
      perror("flushfloor: write");
      exit(2);
    }
    done += size_t(wrote);
  }
  line.length = 0;
}

void writeLine(const char* text) {
  add(text, strlen(text));
  endLine();
}

void writeCell(const char* text) {
  add("<td>", 4);
  addValue(text);
  add("</td>", 5);
  endLine();
}

void echo(const char* text) {
  add(row, text, strlen(text));
  add(row, " | ", 3);
}

void endEcho() {
  add(row, "\n", 1);
  fwrite(row.bytes, 1, row.length, stdout);
  row.length = 0;
}

int writeRow(void*, int columns, char** values, char** names) {
  if (!headerWritten) {
    writeLine("<table><tr>");
    for (int i = 0; i < columns; ++i) {
      echo(names[i]);
      writeCell(names[i]);
    }
    writeLine("</tr>");
    endEcho();
    headerWritten = true;
  }
  writeLine("<tr>");
  for (int i = 0; i < columns; ++i) {
    const char* value = values[i] ? values[i] : "NULL";
    echo(value);
    writeCell(value);
  }
  writeLine("</tr>");
  endEcho();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: flushfloor DATABASE SQL PAGE\n");
    return 2;
  }
  page = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (page < 0) {
    perror(argv[3]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    fprintf(stderr, "flushfloor: can't open %s\n", argv[1]);
    return 2;
  }
  char* error = nullptr;
  const int result = sqlite3_exec(db, argv[2], writeRow, nullptr, &error);
  if (result != SQLITE_OK) {
    fprintf(stderr, "SQL error: %s\n", error ? error : sqlite3_errstr(result));
    sqlite3_free(error);
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  writeLine("</table>");
  close(page);
  free(line.bytes);
  free(row.bytes);
  return fflush(stdout) == 0 ? 0 : 2;
}
