// The query command: runQuery with its row callback printRow, and the HTML
// output around it. sqloutput.htm holds one table, one tag pair a line, no
// escaping; the file is written in binary mode and every line feed in it,
// the line ends and those inside a name or value alike, is stored as CR LF
// here, so its bytes are the same on every platform. Each line goes to the
// file in one write as it ends, so a reader sees whole lines at once.
#include "catalogue/query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "catalogue/catalogue.h"
#include "cli/fatal.h"
#include "platform/platform.h"

namespace {

// An SQL NULL shows as "NULL" in every output; a null pointer never
// reaches printf or the page.
const char* shown(const char* value) { return value ? value : "NULL"; }

// The page's state, set by openHtmlOutput and printRow and read by
// printRow and closeHtmlOutput. It is kept here for the whole run, not
// handed through the callback's context: runQuery gives printRow a null
// context by design, since a run has one page and the callback needs
// nothing else.
//
// Output mode: 0 text, 1 HTML; set by openHtmlOutput, ended by
// closeHtmlOutput.
int htmlMode = 0;
// How many header rows went into the page; only whether it is 0 matters:
// the table has one header, before the first row of the run.
int htmlHeaderWritten = 0;
// The descriptor of sqloutput.htm while it is open, else -1.
int pageFile = -1;
// The system's error number of the first open, write or close of the page
// that failed; 0 while all succeeded. After it nothing more is written: a
// page that was not written whole must not pass for one that was, and
// closeHtmlOutput reports it.
int pageError = 0;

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

// Adds `text` to the line with every LF stored as CR LF.
void addHtmlText(const char* text) {
  for (const char* lf; (lf = std::strchr(text, '\n')) != nullptr;
       text = lf + 1) {
    add(htmlLine, text, size_t(lf - text));
    add(htmlLine, "\r\n");
  }
  add(htmlLine, text, std::strlen(text));
}

// Ends the current line of the page and writes it, unless the page has
// failed already.
void endHtmlLine() {
  add(htmlLine, "\r\n");
  if (pageError == 0)
    pageError = writeAll(pageFile, htmlLine.bytes.data(), htmlLine.length);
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

void runQuery(const char* sql) {
  openDatabase();
  if (!runStatement(sql, printRow)) sqlFailureExit(plainSqlError);
  sqlite3_close(catalogueDb);
}

void openHtmlOutput() {
  htmlMode = 1;
  htmlHeaderWritten = 0;
  pageFile = -1;
  pageError = openSharedFile("sqloutput.htm", pageFile);
}

void closeHtmlOutput() {
  writeHtmlLine("</table>");
  if (pageFile >= 0) {
    const int closed = closeFile(pageFile);
    if (pageError == 0) pageError = closed;
    pageFile = -1;
  }
  htmlMode = 0;
  if (pageError != 0)
    fatal(stderr, "Error: Could not write sqloutput.htm: %s\n",
          std::strerror(pageError));
}
