// A full disk: the database file may not grow past a limit, and the
// write that would is refused (SIGXFSZ ignored, so the write fails rather
// than the process dying).
#include <string>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

// Disk full in the middle of an export: the database file may not grow past
// a limit, and the write that would is refused (SIGXFSZ ignored, so the
// write fails rather than the process dying). Every insert that no longer
// fits is reported and the run goes on; every row that fitted is there,
// and the run ends with status 1 after a line that counts the rest.
TEST(MidRunFaults, DiskFullDuringExport) {
  SKIP_UNLESS_NATIVE("a file-size limit on the program");
  const Reference& all = reference();
  Invocation run{{"/e"}, FILES_TABLE_SQL, bigCatalogue()};
  run.inChild = [] { return limitFileSize(128 * 1024); };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  const size_t failed = count(got.err, "SQL error: disk I/O error\n");
  EXPECT_GT(failed, 0u) << "the limit was never reached";
  EXPECT_EQ(got.err, repeat("SQL error: disk I/O error\n", failed));
  EXPECT_EQ(maskTiming(got.out),
            banner() + fullRun(bigTotal, 100,
                               unwrittenLine(failed, Unwritten::Export)));
  EXPECT_EQ(integrity(got.folder), "ok\n");
  // The rows that fitted are whole, in walk order; only the records
  // reported failed are missing.
  const std::vector<std::string> rows = rowsOf(got.folder);
  EXPECT_EQ(missingFrom(rows, all.rows), int(failed));
  EXPECT_EQ(rows.size() + failed, size_t(bigTotal));
  EXPECT_EQ(queryDatabase(got.folder,
                          "select max(fileid) - min(fileid) + 1 = "
                          "count(*) from files"),
            "1\n");
}

// Disk full at the export's first step: emptying the table needs room for
// its journal. The run ends there and the rows are all still there.
TEST(MidRunFaults, DiskFullAtExportDelete) {
  SKIP_UNLESS_NATIVE("a file-size limit on the program");
  Invocation run{{"/e"}, nullptr, bigCatalogue()};
  run.prepare = copyReferenceDatabase;
  run.inChild = [] { return limitFileSize(64 * 1024); };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.out, banner() + steps(exportDelete));
  EXPECT_EQ(got.err, std::string("SQL error: disk I/O error") + hint);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  EXPECT_EQ(rowsOf(got.folder), reference().rows);
}

}  // namespace
}  // namespace e2e
