// SIGKILL in the middle of a run: every statement commits on its own, so
// the rows committed before the kill are there, whole, and the next sync
// brings the table up to the catalogue.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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
  const std::string kept = queryDatabase(got.folder,
                                         "select fileid, filename "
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
  EXPECT_EQ(queryWritable(got.folder,
                          "select count(*) from files where "
                          "fileid <= 1000"),
            "1000\n");

  const Outcome next = syncAgain(got.folder, changed);
  EXPECT_EQ(integrity(next.folder), "ok\n");
  // The files that stayed kept their rows and ids; the gone ones are
  // swept; the new ones are in: the table is the changed catalogue.
  EXPECT_EQ(queryDatabase(next.folder,
                          "select count(*), sum(syncflag), "
                          "sum(fileid <= 1000) from files"),
            "1000|0|500\n");
  const Outcome fresh = runProgram({{"/q"}, nullptr, changed});
  std::vector<std::string> want = rowsOf(fresh.folder);
  std::vector<std::string> have = rowsOf(next.folder);
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
}

// Waits until the running program's fileshelf.db has grown to `bytes`,
// or the program has ended, or two minutes have passed; says whether it
// grew. It reads no row: a reader's lock would make the program report
// an error, and reporting one flushes standard output.
bool waitForDatabaseSize(const Running& running, off_t bytes) {
  const std::string database = running.folder + "/fileshelf.db";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    struct stat file {};
    if (stat(database.c_str(), &file) == 0 && file.st_size >= bytes)
      return true;
    siginfo_t info{};
    if (waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
            0 &&
        info.si_pid == running.pid)
      return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A run that dies before its first mark (killed, or taken down by a client
// library that crashes: stdio's buffer goes with the process either way)
// leaves a log that shows the walk had begun: the Count and Working lines
// and the opening 0 of the progress line. The catalogue is so large that
// its first mark, at 5 %, lies tens of thousands of commits behind the
// kill, which comes once a few hundred rows are in the file.
struct EarlyDeath {
  const char* name;
  const char* run;
  const char* before;  // the lines between the link and the Count line
};

class KilledBeforeTheFirstMark : public ::testing::TestWithParam<EarlyDeath> {};

TEST_P(KilledBeforeTheFirstMark, TheLogShowsTheWalkBegun) {
  SKIP_UNLESS_NATIVE("SIGKILL to the program itself");
  const EarlyDeath& c = GetParam();
  constexpr int total = 2000000;
  Invocation run{{c.run}, FILES_TABLE_SQL, bigCatalogue(0, total)};
  bool killed = false;
  run.whileRunning = [&killed](const Running& running) {
    if (!waitForDatabaseSize(running, 64 * 1024)) return;
    killed = kill(running.pid, SIGKILL) == 0;
  };
  const Outcome got = runProgram(run);
  ASSERT_TRUE(killed);
  EXPECT_EQ(got.status, 128 + SIGKILL);
  EXPECT_EQ(got.out,
            banner() + openLine() + link + c.before + progress(total, 0));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(integrity(got.folder), "ok\n");
}

const EarlyDeath earlyDeaths[] = {
    {"Export", "/e", fullStart},
    {"Sync", "/u", syncStart},
};
E2E_CASES(KilledBeforeTheFirstMark, earlyDeaths);

}  // namespace
}  // namespace e2e
