// The HTML file's stream as the platform layer opens it: text mode with
// the platform's line ends, emptied on open, and shared, so that another
// open of the file for reading and writing succeeds while it is in use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers.h"

#ifdef _WIN32
#include <share.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* const fileName = "platform_test_shared.txt";

// Opens `name` a second time for reading and writing, allowing others to
// read and write too; true when the platform let it.
bool openAgainForWriting(const char* name) {
#ifdef _WIN32
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
#else
  const int fd = open(name, O_RDWR);
  if (fd < 0) return false;
  close(fd);
  return true;
#endif
}

class SharedTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(fileName); }
  void TearDown() override { std::remove(fileName); }
};

TEST_F(SharedTextFileTest, LineFeedsAreStoredAsThePlatformsLineEnd) {
  SharedTextFile stream;
  stream.open(fileName);
  ASSERT_TRUE(stream.is_open());
  stream << "<tr>\n<td>a</td>\n" << std::endl;
  stream.close();
  EXPECT_TRUE(stream);
  const std::string expected = textModeWritesCRLF
                                   ? "<tr>\r\n<td>a</td>\r\n\r\n"
                                   : "<tr>\n<td>a</td>\n\n";
  EXPECT_EQ(fileBytes(fileName), expected);
}

TEST_F(SharedTextFileTest, OpeningEmptiesAnExistingFile) {
  {
    std::ofstream old(fileName, std::ios::binary);
    old << "an earlier run's much longer table";
  }
  SharedTextFile stream;
  stream.open(fileName);
  ASSERT_TRUE(stream.is_open());
  stream << "x";
  stream.close();
  EXPECT_EQ(fileBytes(fileName), "x");
}

// What was written is in the file at once, with no flush, while others may
// open the file for writing too.
TEST_F(SharedTextFileTest, OthersMayReadAndWriteItWhileOpen) {
  SharedTextFile stream;
  stream.open(fileName);
  ASSERT_TRUE(stream.is_open());
  stream << "<table>\n";
  EXPECT_TRUE(openAgainForWriting(fileName));
  EXPECT_EQ(fileBytes(fileName),
            textModeWritesCRLF ? "<table>\r\n" : "<table>\n");
  stream << "<tr>";
  EXPECT_EQ(fileBytes(fileName),
            textModeWritesCRLF ? "<table>\r\n<tr>" : "<table>\n<tr>");
  stream.close();
}

TEST_F(SharedTextFileTest, AFailedOpenLeavesTheStreamFailedWithTheReason) {
  SharedTextFile stream;
  errno = 0;
  stream.open("no-such-folder/sqloutput.htm");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(stream.is_open());
  EXPECT_FALSE(stream);
  stream << "nothing";
  stream.close();
  EXPECT_FALSE(stream);
}

#ifdef _WIN32
// The check above tells a shared stream from one that denies writing.
TEST_F(SharedTextFileTest, ASecondOpenFailsAgainstAFileThatDeniesWriting) {
  FILE* denying = _fsopen(fileName, "w", _SH_DENYWR);
  ASSERT_NE(denying, nullptr);
  EXPECT_FALSE(openAgainForWriting(fileName));
  fclose(denying);
}
#endif

TEST(TextMode, MatchesThePlatform) {
#ifdef _WIN32
  EXPECT_TRUE(textModeWritesCRLF);
#else
  EXPECT_FALSE(textModeWritesCRLF);
#endif
}

}  // namespace
