// The query page as a reader of sqloutput.htm sees it while the query
// runs: every line that printRow has written is in the file, whole, when
// printRow returns, though the file is still open (nothing waits for the
// close or the end of the process). The console echo comes out beside it.
// And the page's life: open, rows, close, and text mode after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalogue/query.h"
#include "tests/helpers.h"

namespace {

// Each case works in a fresh folder of its own, since sqloutput.htm is a
// fixed name in the current folder.
class QueryPage : public ::testing::Test {
 private:
  TempFolder folder_{"fileshelf-query-test", true};
};

TEST_F(QueryPage, EveryLineIsInTheFileWhenTheRowIsDone) {
  openHtmlOutput();
  char name0[] = "fileid", name1[] = "description";
  char* names[] = {name0, name1};
  // A value longer than any line before it, with line feeds inside; an
  // empty one; an SQL NULL.
  const std::string longText = std::string(300, 'x') + "\nend\n";
  std::string first = longText, second = "", one = "1", two = "2";
  char* rows[][2] = {
      {&one[0], &first[0]}, {&two[0], nullptr}, {&one[0], &second[0]}};
  const std::string longCell =
      "<td>" + std::string(300, 'x') + "\r\nend\r\n</td>\r\n";
  const std::string want[] = {
      "<table><tr>\r\n<td>fileid</td>\r\n<td>description</td>\r\n</tr>\r\n"
      "<tr>\r\n<td>1</td>\r\n" +
          longCell + "</tr>\r\n",
      "<tr>\r\n<td>2</td>\r\n<td>NULL</td>\r\n</tr>\r\n",
      "<tr>\r\n<td>1</td>\r\n<td></td>\r\n</tr>\r\n",
  };
  std::string page;
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(printRow(nullptr, 2, rows[i], names), 0);
    page += want[i];
    EXPECT_EQ(fileBytes("sqloutput.htm"), page) << "after row " << i;
  }
  closeHtmlOutput();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fileid | description | \n1 | " + longText +
                " | \n2 | NULL | \n"
                "1 |  | \n");
  EXPECT_EQ(fileBytes("sqloutput.htm"), page + "</table>\r\n");
}

// Closing the page ends HTML mode: rows after it print as text and leave
// the file alone, and a page opened again is a table of its own, with its
// own header.
TEST_F(QueryPage, ClosingEndsTheTableAndAnotherOpenStartsANewOne) {
  char name[] = "n", one[] = "1", two[] = "2";
  char* names[] = {name};
  char* first[] = {one};
  char* second[] = {two};
  const std::string table = "<table><tr>\r\n<td>n</td>\r\n</tr>\r\n";
  testing::internal::CaptureStdout();
  openHtmlOutput();
  printRow(nullptr, 1, first, names);
  closeHtmlOutput();
  printRow(nullptr, 1, second, names);
  EXPECT_EQ(fileBytes("sqloutput.htm"),
            table + "<tr>\r\n<td>1</td>\r\n</tr>\r\n</table>\r\n");
  openHtmlOutput();
  printRow(nullptr, 1, second, names);
  closeHtmlOutput();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "n | \n1 | \n                  n : 2\nn | \n2 | \n");
  EXPECT_EQ(fileBytes("sqloutput.htm"),
            table + "<tr>\r\n<td>2</td>\r\n</tr>\r\n</table>\r\n");
}

}  // namespace
