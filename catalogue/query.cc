// The query command: runQuery with its row callback printRow, and the HTML
// output around it. sqloutput.htm holds one table, one tag pair a line, no
// escaping; every line feed in it is stored as CR LF on every platform and
// the stream is flushed at every line end, so a reader sees whole lines.
#include "catalogue/query.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "catalogue/catalogue.h"
#include "platform/platform.h"

int htmlMode = 0;
int htmlHeaderWritten = 0;
SharedTextFile htmlFile;

namespace {

// An SQL NULL shows as "NULL" in every output; a null pointer never
// reaches printf or the stream.
const char* shown(const char* value) { return value ? value : "NULL"; }

// A line being built: it is built whole and then written in one piece, so
// that a line costs one write and not one per tag and value. `bytes` is
// the room, which grows to the longest line and stays; the line is its
// first `length` bytes. Its bytes are copied in with memcpy, not appended
// to a string: a tag is then a few moves, not a library call.
struct Line {
  std::string bytes;
  size_t length = 0;
};

void add(Line& line, const char* bytes, size_t length) {
  if (line.length + length > line.bytes.size())
    line.bytes.resize(2 * (line.length + length) + 64);
  std::memcpy(&line.bytes[line.length], bytes, length);
  line.length += length;
}

template <size_t size>
void add(Line& line, const char (&literal)[size]) {
  add(line, literal, size - 1);
}

// The line of sqloutput.htm being written.
Line htmlLine;

// errno of the first open, write or close of sqloutput.htm that failed; 0
// while all succeeded. A page that was not written must not pass for one
// that was: closeHtmlOutput reports it.
int htmlError = 0;

void noteHtmlFailure() {
  if (!htmlFile && htmlError == 0) htmlError = errno != 0 ? errno : EIO;
}

// Adds `text` to the line with every LF stored as CR LF.
void addHtmlText(const char* text) {
  if (!textModeWritesCRLF) {
    for (const char* lf; (lf = std::strchr(text, '\n')) != nullptr;
         text = lf + 1) {
      add(htmlLine, text, size_t(lf - text));
      add(htmlLine, "\r\n");
    }
  }
  add(htmlLine, text, std::strlen(text));
}

// Ends the current line of sqloutput.htm and writes it: one write to the
// file, which the stream keeps nothing of, so the line is flushed. The
// line goes to the stream's buffer directly, as its write would hand it
// on, without the sentry; as with it, a stream that failed writes nothing
// more, and a write that fails fails the stream.
void endHtmlLine() {
  if (textModeWritesCRLF)
    add(htmlLine, "\n");
  else
    add(htmlLine, "\r\n");
  const std::streamsize length = std::streamsize(htmlLine.length);
  std::streambuf* file = htmlFile.rdbuf();
  errno = 0;
  if (htmlFile && file->sputn(htmlLine.bytes.data(), length) != length)
    htmlFile.setstate(std::ios::badbit);
  noteHtmlFailure();
  htmlLine.length = 0;
}

// One cell line: "<td>", the text, "</td>".
void writeHtmlCell(const char* text) {
  add(htmlLine, "<td>");
  addHtmlText(text);
  add(htmlLine, "</td>");
  endHtmlLine();
}

void writeHtmlLine(const char* text) {
  add(htmlLine, text, std::strlen(text));
  endHtmlLine();
}

// The console echo of HTML mode, built a row at a time and handed to stdio
// in one piece: "%s | " per name or value, then the line feed.
Line echoLine;

void echoValue(const char* text) {
  add(echoLine, text, std::strlen(text));
  add(echoLine, " | ");
}

void endEchoLine() {
  add(echoLine, "\n");
  fwrite(echoLine.bytes.data(), 1, echoLine.length, stdout);
  echoLine.length = 0;
}

}  // namespace

int printRow(void* /*context*/, int columns, char** values, char** names) {
  if (htmlMode == 0) {
    for (int i = 0; i < columns; ++i) {
      if (values[i] && values[i][0] == '\0') continue;
      printf("%19s : %s\n", names[i], shown(values[i]));
    }
    return 0;
  }
  if (htmlHeaderWritten == 0) {
    writeHtmlLine("<table><tr>");
    for (int i = 0; i < columns; ++i) {
      echoValue(names[i]);
      writeHtmlCell(names[i]);
    }
    writeHtmlLine("</tr>");
    endEchoLine();
    htmlHeaderWritten += 1;
  }
  writeHtmlLine("<tr>");
  for (int i = 0; i < columns; ++i) {
    echoValue(shown(values[i]));
    writeHtmlCell(shown(values[i]));
  }
  writeHtmlLine("</tr>");
  endEchoLine();
  return 0;
}

int runQuery(const char* sql) {
  openDatabase();
  if (!runStatement(sql, printRow)) sqlFailureExit(plainSqlError);
  sqlite3_close(catalogueDb);
  return 0;
}

void openHtmlOutput() {
  htmlMode = 1;
  errno = 0;
  htmlFile.open("sqloutput.htm");
  noteHtmlFailure();
}

void closeHtmlOutput() {
  writeHtmlLine("</table>");
  errno = 0;
  htmlFile.close();
  noteHtmlFailure();
  if (htmlError == 0) return;
  fflush(stdout);
  fprintf(stderr, "Error: Could not write sqloutput.htm: %s\n",
          std::strerror(htmlError));
  exit(1);
}
