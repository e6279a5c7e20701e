// Fuzz target for the query output: arbitrary column names and values go
// through printRow in text mode, or in HTML mode between openHtmlOutput and
// closeHtmlOutput, and the console text and the bytes of sqloutput.htm are
// held against a model of the table they must make. In the file every LF
// becomes CR LF and nothing else changes: no byte is escaped, dropped or
// added, and no value is ever read as a format.
//
// Input: a header of five bytes (bit 0 of the first: HTML mode; then the
// row count, the column count of the first statement, that of the second,
// and the row at which the second statement's rows begin), then the texts,
// separated by NUL bytes: the first statement's column names, the second's,
// then the values row by row. A text of the single byte 0xFF stands for an
// SQL NULL; missing texts are empty.
//
// The target works in a folder of its own under the system's temporary
// folder, since sqloutput.htm is a fixed name in the current folder, and
// standard output goes to a file there so that it can be read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/query.h"
#include "tests/helpers.h"

namespace {

const char* const consoleFile = "console.txt";

// Standard output, emptied: every run's console text starts at offset 0.
void emptyConsole() {
  std::fflush(stdout);
  if (ftruncate(STDOUT_FILENO, 0) != 0) std::abort();
}

void enterOwnFolder() {
  char folder[] = "/tmp/fileshelf-query-fuzz-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
  // O_APPEND: after each truncation the next write lands at offset 0.
  const int out =
      open(consoleFile, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) std::abort();
  close(out);
}

struct Text {
  bool null = false;
  std::string bytes;
};

// Splits the input after its header into NUL-separated texts.
std::vector<Text> textsOf(const uint8_t* data, size_t size) {
  std::vector<Text> texts;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    Text text;
    text.bytes.assign(reinterpret_cast<const char*>(data + start), i - start);
    text.null = text.bytes == "\xff";
    texts.push_back(text);
    start = i + 1;
  }
  return texts;
}

std::string shown(const Text& text) { return text.null ? "NULL" : text.bytes; }

[[noreturn]] void mismatch(const char* what, const std::string& got,
                           const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::fprintf(stderr,
               "query_fuzz: %s differs at byte %zu (got %zu bytes, want %zu)\n",
               what, at, got.size(), want.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enterOwnFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool html = data[0] & 1;
  const size_t rows = data[1] % 9;
  const size_t firstColumns = 1 + data[2] % 8;
  const size_t secondColumns = 1 + data[3] % 8;
  const size_t secondFrom = data[4] % 10;
  std::vector<Text> texts = textsOf(data + 5, size - 5);

  size_t next = 0;
  auto take = [&]() { return next < texts.size() ? texts[next++] : Text(); };
  // Column names are never NULL: SQLite always names a result column.
  std::vector<std::string> names[2];
  for (size_t i = 0; i < firstColumns; ++i) names[0].push_back(take().bytes);
  for (size_t i = 0; i < secondColumns; ++i) names[1].push_back(take().bytes);
  std::vector<std::vector<Text>> values(rows);
  for (size_t r = 0; r < rows; ++r) {
    const size_t columns = r < secondFrom ? firstColumns : secondColumns;
    for (size_t c = 0; c < columns; ++c) values[r].push_back(take());
  }

  emptyConsole();
  // Each page is opened and closed within its input, so an input without
  // one runs in text mode.
  if (html) openHtmlOutput();
  for (size_t r = 0; r < rows; ++r) {
    const std::vector<std::string>& rowNames = names[r < secondFrom ? 0 : 1];
    std::vector<char*> valuePointers, namePointers;
    for (size_t c = 0; c < values[r].size(); ++c) {
      Text& value = values[r][c];
      valuePointers.push_back(value.null ? nullptr : &value.bytes[0]);
      namePointers.push_back(const_cast<char*>(rowNames[c].c_str()));
    }
    if (printRow(nullptr, int(values[r].size()), valuePointers.data(),
                 namePointers.data()) != 0)
      mismatch("printRow result", "non-zero", "0");
  }
  if (html) closeHtmlOutput();
  std::fflush(stdout);

  std::string console, file;
  if (html) {
    for (size_t r = 0; r < rows; ++r) {
      // One header, with the names of the first row's statement.
      if (r == 0) {
        file += "<table><tr>\r\n";
        for (const std::string& name : names[secondFrom == 0 ? 1 : 0]) {
          console += name + " | ";
          file += "<td>" + crlf(name) + "</td>\r\n";
        }
        file += "</tr>\r\n";
        console += "\n";
      }
      file += "<tr>\r\n";
      for (const Text& value : values[r]) {
        console += shown(value) + " | ";
        file += "<td>" + crlf(shown(value)) + "</td>\r\n";
      }
      file += "</tr>\r\n";
      console += "\n";
    }
    file += "</table>\r\n";
    const std::string written = fileBytes("sqloutput.htm");
    if (written != file) mismatch("sqloutput.htm", written, file);
  } else {
    for (size_t r = 0; r < rows; ++r) {
      const std::vector<std::string>& rowNames = names[r < secondFrom ? 0 : 1];
      for (size_t c = 0; c < values[r].size(); ++c) {
        const Text& value = values[r][c];
        if (!value.null && value.bytes.empty()) continue;
        const std::string& name = rowNames[c];
        if (name.size() < 19) console += std::string(19 - name.size(), ' ');
        console += name + " : " + shown(value) + "\n";
      }
    }
  }
  const std::string printed = fileBytes(consoleFile);
  if (printed != console) mismatch("console text", printed, console);
  return 0;
}
