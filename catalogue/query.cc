// The query command: runQuery with its row callback printRow, and the HTML
// output around it. sqloutput.htm holds one table, one tag pair a line, no
// escaping; every line feed in it is stored as CR LF on every platform and
// the stream is flushed at every line end, so a reader sees whole lines.
#include "catalogue/query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/platform.h"

int htmlMode = 0;
int htmlHeaderWritten = 0;
std::ofstream htmlFile;

namespace {

// An SQL NULL shows as "NULL" in every output; a null pointer never
// reaches printf or the stream.
const char* shown(const char* value) { return value ? value : "NULL"; }

// The line of sqloutput.htm being written. It is built whole and then
// written and flushed in one piece, so that a line costs one write to the
// file and not one per tag and value; it keeps its room from line to line.
std::string htmlLine;

// Adds `text` to the line with every LF stored as CR LF.
void addHtmlText(const char* text) {
  if (textModeWritesCRLF) {
    htmlLine += text;
    return;
  }
  for (const char* lf; (lf = std::strchr(text, '\n')) != nullptr;
       text = lf + 1) {
    htmlLine.append(text, size_t(lf - text));
    htmlLine += "\r\n";
  }
  htmlLine += text;
}

// Ends the current line of sqloutput.htm, writes it and flushes it.
void endHtmlLine() {
  if (textModeWritesCRLF)
    htmlLine += '\n';
  else
    htmlLine += "\r\n";
  htmlFile.write(htmlLine.data(), std::streamsize(htmlLine.size()));
  htmlFile.flush();
  htmlLine.clear();
}

// One cell line: "<td>", the text, "</td>".
void writeHtmlCell(const char* text) {
  htmlLine += "<td>";
  addHtmlText(text);
  htmlLine += "</td>";
  endHtmlLine();
}

void writeHtmlLine(const char* text) {
  htmlLine += text;
  endHtmlLine();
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
      printf("%s | ", names[i]);
      writeHtmlCell(names[i]);
    }
    writeHtmlLine("</tr>");
    printf("\n");
    htmlHeaderWritten += 1;
  }
  writeHtmlLine("<tr>");
  for (int i = 0; i < columns; ++i) {
    printf("%s | ", shown(values[i]));
    writeHtmlCell(shown(values[i]));
  }
  writeHtmlLine("</tr>");
  printf("\n");
  return 0;
}

int runQuery(const char* sql) {
  lastResult = sqlite3_open("fileshelf.db", &catalogueDb);
  if (lastResult != SQLITE_OK) {
    printf("Error: Can't open fileshelf.db \n");
    exit(1);
  }
  lastResult =
      sqlite3_exec(catalogueDb, sql, printRow, nullptr, &lastErrorMessage);
  if (lastResult != SQLITE_OK) sqlFailureExit(plainSqlError);
  sqlite3_close(catalogueDb);
  return 0;
}

void openHtmlOutput() {
  htmlMode = 1;
  openSharedTextFile(htmlFile, "sqloutput.htm");
}

void closeHtmlOutput() {
  writeHtmlLine("</table>");
  htmlFile.close();
}
