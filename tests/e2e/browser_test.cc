// sqloutput.htm as a browser reads it. Web pages include the file, so each
// case wraps it in a page the way they do, loads that page in headless
// Chromium, and reads back what the browser built: one table, a header
// row of the column names, one row per result row, each cell the value,
// and, where a query builds markup on purpose, that markup as elements.
//
// Chromium comes from FILESHELF_BROWSER (the test leg installs Debian's
// package and names it; then it must be there), or else `chromium` on the
// PATH; without either the cases are skipped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string browserProgram() {
  const char* given = std::getenv("FILESHELF_BROWSER");
  if (given && *given) return given;
  for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    if (access((std::string(dir) + "/chromium").c_str(), X_OK) == 0)
      return std::string(dir) + "/chromium";
  return "";
}

// What the browser made of the page: the number of tables, and for every
// row of them the cells, each its text and the href of each link in it.
struct Cell {
  std::string text;
  std::vector<std::string> links = {};  // none unless given
  bool operator==(const Cell& other) const {
    return text == other.text && links == other.links;
  }
};
std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  out << '"' << cell.text << '"';
  for (const std::string& link : cell.links) out << " ->" << link;
  return out;
}
struct Browsed {
  int tables = -1;
  std::vector<std::vector<Cell>> rows;
};

// The page that includes sqloutput.htm, and a script behind it that writes
// what the browser built as JSON into the page, with every character that
// the DOM dump would escape written as \uXXXX.
const char* const pageHead =
    "<!DOCTYPE html>\r\n<html><head><title>Files</title></head><body>\r\n";
// A page that declares UTF-8, for values that a query turned into it.
const char* const utf8PageHead =
    "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">"
    "<title>Files</title></head><body>\r\n";
const char* const pageTail = R"(<script>
var out = {tables: document.querySelectorAll('table').length, rows: []};
document.querySelectorAll('tr').forEach(function (tr) {
  out.rows.push(Array.from(tr.cells).map(function (td) {
    return {text: td.textContent,
            links: Array.from(td.querySelectorAll('a')).map(
                function (a) { return a.getAttribute('href'); })};
  }));
});
var pre = document.createElement('pre');
pre.id = 'browsed';
pre.textContent = JSON.stringify(out).replace(/[^\x20-\x7e]|[<>&]/g,
    function (c) {
      return '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
document.body.appendChild(pre);
</script></body></html>
)";

Browsed browse(const std::string& folder, const char* head) {
  const std::string page = folder + "/page.htm";
  writeFile(folder, "page.htm",
            head + readFile(folder, "sqloutput.htm") + pageTail);
  const std::string profile = folder + "/browser-profile";
  fs::create_directories(profile);
  std::string command = "timeout 120 " + browserProgram() + " --headless";
  if (geteuid() == 0) command += " --no-sandbox";  // root has no sandbox
  command +=
      " --disable-gpu --disable-background-networking "
      "--disable-component-update --disable-sync --no-first-run "
      "--user-data-dir=" +
      profile + " --dump-dom file://" + page + " 2>/dev/null";
  std::string dom;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
      dom.append(chunk, got);
    pclose(pipe);
  }
  Browsed browsed;
  const std::string open = "<pre id=\"browsed\">";
  const size_t from = dom.find(open);
  const size_t to = dom.find("</pre>", from);
  if (from == std::string::npos || to == std::string::npos) return browsed;
  const nlohmann::json json = nlohmann::json::parse(
      dom.substr(from + open.size(), to - from - open.size()));
  browsed.tables = json["tables"].get<int>();
  for (const auto& row : json["rows"]) {
    std::vector<Cell> cells;
    for (const auto& cell : row)
      cells.push_back({cell["text"].get<std::string>(),
                       cell["links"].get<std::vector<std::string>>()});
    browsed.rows.push_back(cells);
  }
  return browsed;
}

struct PageCase {
  const char* name;
  Invocation run;
  int tables;
  std::vector<std::vector<Cell>> rows;  // the header row first
  const char* head = pageHead;          // the page around sqloutput.htm
};
std::ostream& operator<<(std::ostream& out, const PageCase& c) {
  return out << c.name;
}

std::vector<std::vector<Cell>> numberedRows(int count) {
  std::vector<std::vector<Cell>> rows = {{{"i"}, {"name"}}};
  for (int i = 1; i <= count; ++i)
    rows.push_back({{std::to_string(i)}, {"FILE" + std::to_string(i)}});
  return rows;
}

const char* const linkFiles = FILES_TABLE_SQL
    "INSERT INTO files (area,filename,description) VALUES "
    "(1,'PKZ204G.EXE','PKZIP & friends'),(2,'DOOM19S.ZIP','id''s <best>');";

std::vector<PageCase> pageCases() {
  return {
      {"OneRow",
       {{"/s", "select 1 as n, 'A.ZIP' as filename, '' as empty", "/w"}},
       1,
       {{{"n"}, {"filename"}, {"empty"}}, {{"1"}, {"A.ZIP"}, {""}}}},
      {"ThousandRows",
       {{"/s",
         "with recursive k(i) as (select 1 union all select i + 1 from k "
         "where i < 1000) select i, 'FILE' || i as name from k",
         "/w"}},
       1,
       numberedRows(1000)},
      {"NoRows", {{"/s", "select 1 where 0", "/w"}}, 0, {}},
      {"Nulls",
       {{"/s", "select null as a, 'x' as b, null as c", "/w"}},
       1,
       {{{"a"}, {"b"}, {"c"}}, {{"NULL"}, {"x"}, {"NULL"}}}},
      // Values that build markup: an opening tag alone, a whole link, and
      // markup in the data itself.
      {"MarkupBuiltByTheQuery",
       {{"/s",
         "select '<a href=\"' || filename || '\">' as opening, "
         "'<a href=\"/files/' || filename || '\">' || filename || '</a>' "
         "as link, description from files order by fileid",
         "/w"},
        linkFiles},
       1,
       {{{"opening"}, {"link"}, {"description"}},
        {{"", {"PKZ204G.EXE"}},
         {"PKZ204G.EXE", {"/files/PKZ204G.EXE"}},
         {"PKZIP & friends"}},
        {{"", {"DOOM19S.ZIP"}},
         {"DOOM19S.ZIP", {"/files/DOOM19S.ZIP"}},
         {"id's "}}}},
      // The server's DOS texts (code page 437: a frame, an accent, and
      // markup and quotes of the uploader's) turned into UTF-8 and escaped
      // by the query, in a page that declares UTF-8: the frame characters
      // as they are, the markup as text, in a cell and in an attribute.
      {"DosTextsInAUtf8Page",
       {{"/s",
         "select html(from_codepage(description, 437)) as description, "
         "'<a href=\"' || html(from_codepage(description, 437)) || "
         "'\">link</a>' as link from files",
         "/w"},
        FILES_TABLE_SQL
        "INSERT INTO files (area,filename,description) VALUES (1,'A.ZIP',"
        "cast(x'C9CDBB3C623E204361668220262022272A2722BA' as text));"},
       1,
       {{{"description"}, {"link"}},
        {{"\u2554\u2550\u2557<b> Caf\u00e9 & \"'*'\"\u2551"},
         {"link", {"\u2554\u2550\u2557<b> Caf\u00e9 & \"'*'\"\u2551"}}}},
       utf8PageHead},
  };
}

class Browser : public ::testing::TestWithParam<PageCase> {};

TEST_P(Browser, ReadsTheTable) {
  const PageCase& c = GetParam();
  if (browserProgram().empty()) GTEST_SKIP() << "no chromium";
  const Outcome got = runProgram(c.run);
  ASSERT_EQ(got.status, 0) << got.err;
  const Browsed browsed = browse(got.folder, c.head);
  EXPECT_EQ(browsed.tables, c.tables);
  ASSERT_EQ(browsed.rows.size(), c.rows.size());
  for (size_t i = 0; i < c.rows.size(); ++i)
    EXPECT_EQ(browsed.rows[i], c.rows[i]) << "row " << i;
}

E2E_CASES(Browser, pageCases());

}  // namespace
}  // namespace e2e
