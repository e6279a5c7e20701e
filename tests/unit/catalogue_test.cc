// The SQL error report, which never hands a null pointer to printf and
// releases the text it printed, and the statement path's handling of a
// text that could not be built. The statements run on a fileshelf.db of
// their own, through the catalogue's functions only.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "tests/helpers.h"

namespace {

// Each case opens fileshelf.db in a fresh folder of its own.
class SqlErrorReport : public ::testing::Test {
 protected:
  void SetUp() override { openCatalogueQuietly(); }
  void TearDown() override { closeCatalogueQuietly(); }

 private:
  TempFolder folder_{"fileshelf-catalogue-test", true};
};

// A second report of the same failure finds the text released: it prints
// SQLite's text for the result code instead.
TEST_F(SqlErrorReport, PrintsTheTextOrSqlitesTextForTheCodeThenTheHint) {
  static const struct {
    const char* label;
    // A failing text; null is a text that could not be built.
    const char* sql;
    const char* hint;
    // Release the text unreported before the first report.
    bool releasedFirst;
    const char* first;
    const char* second;
  } cases[] = {
      {"with text", "select * from nowhere", "", false,
       "SQL error: no such table: nowhere\n", "SQL error: SQL logic error\n"},
      {"with text and hint", "select * from nowhere", " - *** hint ***", false,
       "SQL error: no such table: nowhere - *** hint ***\n",
       "SQL error: SQL logic error - *** hint ***\n"},
      {"a hint with a percent sign is plain text", "select * from nowhere",
       " %s %d%%", false, "SQL error: no such table: nowhere %s %d%%\n",
       "SQL error: SQL logic error %s %d%%\n"},
      {"released unreported", "select * from nowhere", "", true,
       "SQL error: SQL logic error\n", "SQL error: SQL logic error\n"},
      {"not built, no text", nullptr, "", false, "SQL error: out of memory\n",
       "SQL error: out of memory\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(runStatement(c.sql)) << c.label;
    if (c.releasedFirst) releaseSqlError();
    testing::internal::CaptureStderr();
    reportSqlError(c.hint);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.first) << c.label;
    testing::internal::CaptureStderr();
    reportSqlError(c.hint);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.second) << c.label;
  }
}

// sqlite3_mprintf gives null when it cannot allocate; sqlite3_exec would
// run that as an empty text and succeed. runStatement fails it as out of
// memory; the statement after it runs as usual.
TEST_F(SqlErrorReport, TextThatCouldNotBeBuiltFailsAndTheNextRuns) {
  EXPECT_FALSE(runStatement(nullptr));
  EXPECT_TRUE(runStatement("create table t (x)"));
  EXPECT_FALSE(runStatement("create table t (x)"));
  testing::internal::CaptureStderr();
  reportSqlError();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQL error: table t already exists\n");
}

}  // namespace
