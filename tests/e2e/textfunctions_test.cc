// End-to-end cases of the program's own SQL functions in /s: the server's
// code-page bytes read as UTF-8 on the console and in sqloutput.htm, and
// an unknown code page as an SQL error of the query.
#include <string>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

// One row as the server keeps it: a DOS frame in code page 437 (╔═╗), an
// accent (é, 0x82), and markup in the description.
#define DOS_ROW_SQL                                                       \
  FILES_TABLE_SQL                                                         \
  "INSERT INTO files (area,filename,description,uploader) VALUES "        \
  "(1,'CAF\x90.ZIP',cast(x'C9CDBB3C623E2043616682202620272A27' as text)," \
  "'Andr\x82');"

const std::string noCodePage =
    "SQL error: from_codepage: no code page 999; the code pages known are "
    "437, 850, 858, 866, 1250, 1251 and 1252\n";

std::string wrongArguments(const char* function) {
  return std::string("SQL error: wrong number of arguments to function ") +
         function + "()\n";
}

class TextFunctionQuery : public ::testing::TestWithParam<Case> {};
TEST_P(TextFunctionQuery, Run) { checkCase(GetParam()); }

const Case textFunctionCases[] = {
    Case("FrameOnTheConsole", {"/s", "select from_codepage(x'C9CDBB', 437)"})
        .prints("from_codepage(x'C9CDBB', 437) : \xE2\x95\x94\xE2\x95\x90"
                "\xE2\x95\x97\n"),
    // The live file keeps the server's bytes: the query converts, the
    // table stays as it was.
    Case("ColumnsAsUtf8", {"/s",
                           "select from_codepage(filename, 437) as f, "
                           "from_codepage(description, '437') as d, "
                           "from_codepage(uploader, 1252) as u from files"})
        .setup(DOS_ROW_SQL)
        .prints("                  f : CAF\xC3\x89.ZIP\n"
                "                  d : \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"
                "<b> Caf\xC3\xA9 & '*'\n"
                "                  u : Andr\xE2\x80\x9A\n")
        .rows("select hex(filename), hex(uploader) from files",
              "434146902E5A4950|416E647282\n"),
    Case("EscapedUtf8Page",
         {"/s",
          "select html(from_codepage(description, 437)) as description "
          "from files",
          "/w"})
        .setup(DOS_ROW_SQL)
        .prints("description | \n"
                "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97&lt;b&gt; Caf\xC3\xA9 "
                "&amp; &#39;*&#39; | \n")
        .page("<table><tr>\r\n<td>description</td>\r\n</tr>\r\n<tr>\r\n"
              "<td>\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97&lt;b&gt; "
              "Caf\xC3\xA9 &amp; &#39;*&#39;</td>\r\n</tr>\r\n"
              "</table>\r\n"),
    // The first row fails: no header row on the console or the page.
    Case("UnknownCodePage",
         {"/s", "select from_codepage(description, 999) from files"})
        .setup(DOS_ROW_SQL)
        .prints(closeLine())
        .errors(noCodePage)
        .exits(1),
    Case("UnknownCodePageOnAPage",
         {"/s", "select html(from_codepage(description, 999)) as d from files",
          "/w"})
        .setup(DOS_ROW_SQL)
        .prints(closeLine())
        .errors(noCodePage)
        .exits(1)
        .page(""),
    // Each function takes its own number of arguments: any other is
    // SQLite's error when the statement is prepared, never a call that
    // reads past what it was given.
    Case("CodePageOfOneArgument", {"/s", "select from_codepage('abc')"})
        .prints(closeLine())
        .errors(wrongArguments("from_codepage"))
        .exits(1),
    Case("CodePageOfThreeArguments",
         {"/s", "select from_codepage('abc', 437, 437)"})
        .prints(closeLine())
        .errors(wrongArguments("from_codepage"))
        .exits(1),
    Case("HtmlOfNoArgument", {"/s", "select html()"})
        .prints(closeLine())
        .errors(wrongArguments("html"))
        .exits(1),
    Case("HtmlOfTwoArguments", {"/s", "select html('<b>', 1)"})
        .prints(closeLine())
        .errors(wrongArguments("html"))
        .exits(1),
};
E2E_CASES(TextFunctionQuery, textFunctionCases);

}  // namespace
}  // namespace e2e
