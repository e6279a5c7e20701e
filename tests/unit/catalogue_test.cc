// The SQL error report, which never hands a null pointer to printf, and
// the statement path's handling of a text that could not be built.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "catalogue/catalogue.h"

namespace {

struct Report {
  const char* label;
  int result;
  const char* message;  // copied into an SQLite allocation; null for none
  const char* format;
  const char* printed;
};

TEST(ReportSqlError, PrintsTheTextOrSqlitesTextForTheCode) {
  const Report cases[] = {
      {"with text", SQLITE_ERROR, "no such table: files", plainSqlError,
       "SQL error: no such table: files\n"},
      {"busy, no text", SQLITE_BUSY, nullptr, plainSqlError,
       "SQL error: database is locked\n"},
      {"full disk, no text, hint", SQLITE_FULL, nullptr, hintSqlError,
       "SQL error: database or disk is full - *** Did you Run FILESHELF /c "
       "yet? ***\n"},
  };
  for (const Report& c : cases) {
    lastResult = c.result;
    lastErrorMessage = c.message ? sqlite3_mprintf("%s", c.message) : nullptr;
    testing::internal::CaptureStderr();
    reportSqlError(c.format);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.label;
    EXPECT_EQ(lastErrorMessage, nullptr) << c.label;  // released
  }
}

// sqlite3_mprintf gives null when it cannot allocate; sqlite3_exec would
// run that as an empty text and succeed. runStatement fails it as out of
// memory, before it reaches the connection (none is open here).
TEST(RunStatement, TextThatCouldNotBeBuiltFails) {
  lastResult = SQLITE_OK;
  lastErrorMessage = nullptr;
  EXPECT_FALSE(runStatement(nullptr));
  EXPECT_EQ(lastResult, SQLITE_NOMEM);
  EXPECT_EQ(lastErrorMessage, nullptr);
  testing::internal::CaptureStderr();
  reportSqlError(plainSqlError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQL error: out of memory\n");
}

}  // namespace
