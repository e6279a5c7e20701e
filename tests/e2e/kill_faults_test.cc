// SIGKILL in the middle of a run: every statement commits on its own, so
// the rows committed before the kill are there, whole, and the next sync
// brings the table up to the catalogue.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

// Runs `run` and kills it with SIGKILL once its progress line shows
// `mark`; checks that it was killed and that the database is sound.
Outcome killedAtMark(Invocation run, const char* mark) {
  bool killed = false;
  run.whileRunning = [mark, &killed](const Running& running) {
    if (!waitForText(running, mark)) return;
    killed = kill(running.pid, SIGKILL) == 0;
  };
  const Outcome got = runProgram(run);
  EXPECT_TRUE(killed);
  EXPECT_EQ(got.status, 128 + SIGKILL);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  return got;
}

// SIGKILL in the middle of an export: the rows committed before it are
// there, whole; then /u brings the table up to the catalogue.
TEST(MidRunFaults, KilledDuringExportThenSync) {
  SKIP_UNLESS_NATIVE("SIGKILL to the program itself");
  const Reference& all = reference();
  const Outcome got =
      killedAtMark({{"/e"}, FILES_TABLE_SQL, bigCatalogue()}, "-10");
  const std::vector<std::string> rows = rowsOf(got.folder);
  // The mark shows before its record's statements run.
  EXPECT_GE(rows.size(), size_t(bigTotal / 10 - 1));
  EXPECT_LT(rows.size(), size_t(bigTotal));
  EXPECT_TRUE(isPrefix(rows, all.rows));
  const std::string kept = queryDatabase(got.folder, "select fileid, filename "
                                                     "from files order by 1");

  const Outcome next = syncAgain(got.folder);
  EXPECT_EQ(integrity(next.folder), "ok\n");
  EXPECT_EQ(rowsOf(next.folder), all.rows);
  // The rows the killed run had written were found and kept their ids.
  const std::string after = queryDatabase(
      next.folder, "select fileid, filename from files order by 1");
  EXPECT_EQ(after.compare(0, kept.size(), kept), 0);
}

// SIGKILL in the middle of a sync over a changed catalogue (half the files
// gone, as many new): no sweep has run, so every row is still there; the
// next /u completes the sync.
TEST(MidRunFaults, KilledDuringSyncThenSync) {
  SKIP_UNLESS_NATIVE("SIGKILL to the program itself");
  const std::string changed = bigCatalogue(bigTotal / 2);
  Invocation run{{"/u"}, nullptr, changed};
  run.prepare = copyReferenceDatabase;
  const Outcome got = killedAtMark(run, "-10");
  // Every row of the export is still there, under its id.
  EXPECT_EQ(queryWritable(got.folder, "select count(*) from files where "
                                      "fileid <= 1000"),
            "1000\n");

  const Outcome next = syncAgain(got.folder, changed);
  EXPECT_EQ(integrity(next.folder), "ok\n");
  // The files that stayed kept their rows and ids; the gone ones are
  // swept; the new ones are in: the table is the changed catalogue.
  EXPECT_EQ(queryDatabase(next.folder, "select count(*), sum(syncflag), "
                                       "sum(fileid <= 1000) from files"),
            "1000|0|500\n");
  const Outcome fresh = runProgram({{"/q"}, nullptr, changed});
  std::vector<std::string> want = rowsOf(fresh.folder);
  std::vector<std::string> have = rowsOf(next.folder);
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
}

}  // namespace
}  // namespace e2e
