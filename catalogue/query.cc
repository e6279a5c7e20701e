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

#include "base/report.h"
#include "catalogue/catalogue.h"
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
struct Page {
  // Rows go to sqloutput.htm as well as to the console; set by
  // openHtmlOutput, ended by closeHtmlOutput.
  bool htmlMode = false;
  // The header row is in the page: the table has one, before the first
  // row of the run.
  bool headerWritten = false;
  // The descriptor of sqloutput.htm while it is open, else -1.
  int file = -1;
  // An open, write or close of the page failed, and the system's reason
  // for the first that did. After it nothing more is written: a page that
  // was not written whole must not pass for one that was, and
  // closeHtmlOutput reports it.
  bool failed = false;
  std::string error;
};

Page page;

// A line being built: it is built whole and then written in one piece, so
// that a line costs one write and not one per tag and value. `bytes` is
// the room, which grows to the longest line and stays; the line is its
// first `length` bytes. Its bytes are copied in with memcpy, not appended
// to a string: a tag is then a few moves, not a library call. (Kept: a
// page through std::string's appends costs 1.42 times the instructions.)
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
  if (!page.failed)
    page.failed = !writeAll(page.file, htmlLine.bytes.data(), htmlLine.length,
                            &page.error);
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
  if (!page.htmlMode) {
    for (int i = 0; i < columns; ++i) {
      if (values[i] && values[i][0] == '\0') continue;
      printf("%19s : %s\n", names[i], shown(values[i]));
    }
    return 0;
  }
  if (!page.headerWritten) {
    writeHtmlLine("<table><tr>");
    for (int i = 0; i < columns; ++i) {
      echoValue(names[i]);
      writeHtmlCell(names[i]);
    }
    writeHtmlLine("</tr>");
    endEchoLine();
    page.headerWritten = true;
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
  openCatalogueQuietly();
  if (!runStatement(sql, printRow)) sqlFailureExit();
  closeCatalogueQuietly();
}

void openHtmlOutput() {
  page = Page();
  page.htmlMode = true;
  page.failed = !openSharedFile("sqloutput.htm", &page.file, &page.error);
}

void closeHtmlOutput() {
  writeHtmlLine("</table>");
  if (page.file >= 0) {
    std::string closing;
    if (!closeFile(page.file, &closing) && !page.failed) {
      page.failed = true;
      page.error = closing;
    }
    page.file = -1;
  }
  page.htmlMode = false;
  if (page.failed)
    fatal(stdout, "Error: Could not write sqloutput.htm: %s\n",
          page.error.c_str());
}
