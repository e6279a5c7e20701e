// A page that could not be written: sqloutput.htm cannot be created (a
// folder of that name, a folder the user may not write), or the disk fills
// in the middle of it. The rows are still echoed on the console; then one
// line on standard output, after them, names the file and the reason, and
// the run ends with status 1, so that a job refreshing the page notices.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

const std::string notWrittenStart = "Error: Could not write sqloutput.htm: ";

std::string notWritten(int error) {
  return notWrittenStart + std::strerror(error) + "\n";
}

// Standard output: the banner and the rows' `echo`, then the line. Another
// build's run-time words the reason its own way (a folder is "Permission
// denied" to Windows): only the line's beginning is held to.
void expectNotWritten(const Outcome& got, const std::string& echo, int error) {
  const std::string before = banner() + echo;
  if (otherBuild()) {
    EXPECT_EQ(got.out.compare(0, before.size() + notWrittenStart.size(),
                              before + notWrittenStart),
              0)
        << got.out;
    EXPECT_EQ(count(got.out, "\n"), count(before, "\n") + 1) << got.out;
  } else {
    EXPECT_EQ(got.out, before + notWritten(error));
  }
  EXPECT_EQ(got.err, "");
}

TEST(PageFaults, FolderNamedLikeThePage) {
  Invocation run{{"/s", "select 1 as n, 'x' as v", "/w"}};
  run.prepare = [](const std::string& folder) {
    std::filesystem::create_directory(folder + "/sqloutput.htm");
  };
  const Outcome got = runProgram(run);
  expectNotWritten(got, "n | v | \n1 | x | \n", EISDIR);
  EXPECT_EQ(got.status, 1);
}

// A job that logs both streams into one file ("> log 2>&1"): the error
// line stands after the rows echoed before it. Standard output goes to a
// file in blocks, so this holds only because the fatal path flushes it
// before it writes the line.
TEST(PageFaults, ErrorLineFollowsTheEchoInOneLog) {
  Invocation run{{"/s", "select 1 as n, 'x' as v", "/w"}};
  run.prepare = [](const std::string& folder) {
    std::filesystem::create_directory(folder + "/sqloutput.htm");
  };
  run.oneLog = true;
  const Outcome got = runProgram(run);
  const std::string echo = banner() + "n | v | \n1 | x | \n";
  if (otherBuild()) {
    EXPECT_EQ(got.out.compare(0, echo.size() + notWrittenStart.size(),
                              echo + notWrittenStart),
              0)
        << got.out;
    EXPECT_EQ(count(got.out, "\n"), count(echo, "\n") + 1) << got.out;
  } else {
    EXPECT_EQ(got.out, echo + notWritten(EISDIR));
  }
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 1);
}

// Rows enough for a page of about 48,000 bytes; their echo on the console
// takes half of that, and lands in a file under the same limit.
const char* const thousandRows =
    "with recursive n(i) as (select 1 union all select i + 1 from n "
    "where i < 1000) select i, 'row number ' || i as text from n";

TEST(PageFaults, DiskFullInTheMiddleOfThePage) {
  SKIP_UNLESS_NATIVE("a file-size limit on the program");
  const Outcome whole = runProgram({{"/s", thousandRows, "/w"}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string page = readFile(whole.folder, "sqloutput.htm");
  const size_t limitBytes = 32 * 1024;
  ASSERT_LT(whole.out.size(), limitBytes);
  ASSERT_GT(page.size(), limitBytes);

  Invocation run{{"/s", thousandRows, "/w"}};
  run.inChild = [] { return limitFileSize(limitBytes); };
  const Outcome got = runProgram(run);
  // Every row echoed all the same.
  expectNotWritten(got, whole.out.substr(banner().size()), EFBIG);
  EXPECT_EQ(got.status, 1);
  const std::string cut = readFile(got.folder, "sqloutput.htm");
  EXPECT_EQ(cut.size(), limitBytes);
  EXPECT_EQ(page.compare(0, cut.size(), cut), 0);
}

// A write of the page that fails (tests/e2e/failalloc.c, preloaded, fails
// the chosen write of the program to a file). Each line goes to the file
// in a write of its own as it ends, so the file then holds exactly the
// lines before the one that failed, and nothing is written after it.
TEST(PageFaults, FailedWriteLeavesTheLinesBeforeIt) {
  SKIP_UNLESS_NATIVE("a preloaded write in the program");
  const std::string lines[] = {"<table><tr>", "<td>n</td>", "<td>v</td>",
                               "</tr>",       "<tr>",       "<td>1</td>",
                               "<td>x</td>",  "</tr>",      "</table>"};
  static const struct {
    const char* label;
    int failingWrite;  // the line that fails, counted from 1
  } cases[] = {
      {"the first line", 1},
      {"the header's second cell", 3},
      {"the row's closing line", 8},
      {"the table's closing line", 9},
  };
  for (const auto& c : cases) {
    Invocation run{{"/s", "select 1 as n, 'x' as v", "/w"}};
    const std::string at = std::to_string(c.failingWrite);
    run.inChild = [at] {
      return setenv("LD_PRELOAD", FILESHELF_FAILALLOC, 1) == 0 &&
             setenv("FILESHELF_FAIL_WRITE_AT", at.c_str(), 1) == 0;
    };
    const Outcome got = runProgram(run);
    std::string before;
    for (int i = 0; i + 1 < c.failingWrite; ++i) before += lines[i] + "\r\n";
    EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), before) << c.label;
    EXPECT_EQ(got.out, banner() + "n | v | \n1 | x | \n" + notWritten(ENOSPC))
        << c.label;
    EXPECT_EQ(got.err, "") << c.label;
    EXPECT_EQ(got.status, 1) << c.label;
  }
}

// A close of the page that fails (the system's report of a write it could
// not finish, EIO on a network share or a failing disk): every line is in
// the file as far as the program could tell, but the page is not known to
// be whole, so the run says so and ends with status 1. After an earlier
// failed write, the line gives that first failure's reason.
TEST(PageFaults, FailedCloseIsReported) {
  SKIP_UNLESS_NATIVE("a preloaded close in the program");
  const std::string page = crlf(
      "<table><tr>\n<td>n</td>\n<td>v</td>\n</tr>\n<tr>\n<td>1</td>\n"
      "<td>x</td>\n</tr>\n</table>\n");
  static const struct {
    const char* label;
    const char* failingWrite;  // the line that fails too, counted from 1
    int error;                 // the reason the line gives
  } cases[] = {
      {"the close alone", "", EIO},
      {"the close after a failed last line", "9", ENOSPC},
  };
  for (const auto& c : cases) {
    Invocation run{{"/s", "select 1 as n, 'x' as v", "/w"}};
    const std::string failingWrite = c.failingWrite;
    run.inChild = [failingWrite] {
      return setenv("LD_PRELOAD", FILESHELF_FAILALLOC, 1) == 0 &&
             setenv("FILESHELF_FAIL_CLOSE_OF", "sqloutput.htm", 1) == 0 &&
             (failingWrite.empty() ||
              setenv("FILESHELF_FAIL_WRITE_AT", failingWrite.c_str(), 1) == 0);
    };
    const Outcome got = runProgram(run);
    const std::string expectedPage =
        c.error == EIO ? page : page.substr(0, page.rfind("</table>"));
    EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), expectedPage) << c.label;
    EXPECT_EQ(got.out, banner() + "n | v | \n1 | x | \n" + notWritten(c.error))
        << c.label;
    EXPECT_EQ(got.err, "") << c.label;
    EXPECT_EQ(got.status, 1) << c.label;
  }
}

// A database the user may read, in a folder the user may not write.
TEST(PageFaults, FolderTheUserMayNotWrite) {
  SKIP_UNLESS_NATIVE("runs as another user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Invocation run{{"/s", "select count(*) as n from files", "/w"},
                 FILES_TABLE_SQL "INSERT INTO files (filename) VALUES ('A');"};
  run.prepare = openPathToFolder;
  runAsNobody(run);
  const Outcome got = runProgram(run);
  expectNotWritten(got, "n | \n1 | \n", EACCES);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), "<absent>");
}

}  // namespace
}  // namespace e2e
