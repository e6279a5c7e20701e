// Allocation failures, the way SQLite's own tests find them: for every N,
// a run in which the N-th allocation after the database is opened fails
// (tests/e2e/failalloc.c, preloaded). Every such run of /e, /q, /u and
// /s ... /w over a catalogue of a few files must end with status 0 or 1,
// never a signal; leave a database that passes integrity_check; report
// every failure it ends with; when it exits 0, hold every file of the
// catalogue whole; and when it went to its end with failed inserts, have
// reported each one that is missing and counted them, with status 1. The
// figures
// (points tried, and how the runs ended) go to the test's output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FILESHELF_OWN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FILESHELF_OWN_MALLOC 1
#endif

namespace e2e {
namespace {

// Four files in two areas; the sync's database holds the first three and
// a fourth that the server no longer has.
const char* const fewFiles = R"({
  "areas": [{"number": 1, "name": "Utilities"}, {"number": 2, "name": "Games"}],
  "files": [
    {"area": 1, "filename": "A1.ZIP", "description": "first", "size": 10},
    {"area": 1, "filename": "B1.ZIP", "description": "it's second"},
    {"area": 2, "filename": "C2.ZIP", "description": "third",
     "longdescription": ["line one", "line two"]},
    {"area": 2, "filename": "D2.ZIP", "description": "fourth"}]})";
const char* const beforeSync = R"({
  "areas": [{"number": 1, "name": "Utilities"}, {"number": 2, "name": "Games"}],
  "files": [
    {"area": 1, "filename": "A1.ZIP", "description": "old"},
    {"area": 1, "filename": "B1.ZIP", "description": "old"},
    {"area": 2, "filename": "C2.ZIP", "description": "old"},
    {"area": 2, "filename": "GONE.ZIP", "description": "gone"}]})";
const char* const fileNames[] = {"A1.ZIP", "B1.ZIP", "C2.ZIP", "D2.ZIP"};
// The files the sync's database holds before the run: a sync that ends
// early must leave each of them a row.
const std::set<std::string> heldBeforeSync = {"A1.ZIP", "B1.ZIP", "C2.ZIP"};

const char* const pageQuery =
    "select fileid, filename, description from files order by fileid";

// How a run ended, for the figures.
enum Ending { Clean, Reported, SqlFailure, OutOfMemory, OtherFailure };
const char* const endingNames[] = {
    "exit 0, nothing to report", "exit 1, failed inserts reported, run whole",
    "exit 1, SQL error", "exit 1, out of memory (outside SQLite)",
    "exit 1, other error (open, server link, page)"};

// The database a sweep's runs start from.
enum class Start {
  noDatabase,
  syncDatabase,  // a database of beforeSync
  fullDatabase,  // a database of fewFiles
};

struct Sweep {
  const char* name;
  std::vector<std::string> args;
  Start start;
};

const Sweep sweeps[] = {
    {"Export", {"/e"}, Start::syncDatabase},
    {"QuickStart", {"/q"}, Start::noDatabase},
    {"Sync", {"/u"}, Start::syncDatabase},
    {"Page", {"/s", pageQuery, "/w"}, Start::fullDatabase},
    {"Publish", {"/p", "published.db"}, Start::fullDatabase},
};

// The temporary folder of a publish's run, in the run's folder: whatever
// failed, nothing of the private copy is left in it.
const char* const publishTemporary = "/temporary";

std::ostream& operator<<(std::ostream& out, const Sweep& sweep) {
  return out << sweep.name;
}

// The folder of a clean /q of `catalogue`.
std::string madeFolder(const char* catalogue) {
  const Outcome made = runProgram({{"/q"}, nullptr, catalogue});
  if (made.status != 0) throw std::runtime_error("/q failed: " + made.err);
  return made.folder;
}

Invocation failingAt(const Sweep& sweep, long point, const std::string& from,
                     const std::string& countFile) {
  Invocation run{sweep.args, nullptr,
                 sweep.args[0] == "/s" ? nullptr : fewFiles};
  const bool publish = sweep.args[0] == "/p";
  run.prepare = [from, publish](const std::string& folder) {
    if (!from.empty())
      std::filesystem::copy_file(from, folder + "/fileshelf.db");
    if (publish) std::filesystem::create_directory(folder + publishTemporary);
  };
  run.inChild = [point, countFile, publish] {
    const std::string at = std::to_string(point);
    const std::string temporary =
        std::filesystem::current_path().string() + publishTemporary;
    return (!publish || setenv("TMPDIR", temporary.c_str(), 1) == 0) &&
           setenv("LD_PRELOAD", FILESHELF_FAILALLOC, 1) == 0 &&
           setenv("FILESHELF_FAIL_AT", at.c_str(), 1) == 0 &&
           (countFile.empty() ||
            setenv("FILESHELF_ALLOC_COUNT", countFile.c_str(), 1) == 0);
  };
  return run;
}

// The rows of the files, by file name: the written columns.
std::map<std::string, std::string> rowsByName(const std::string& folder) {
  std::map<std::string, std::string> rows;
  static constexpr ColumnText query =
      ColumnText().add("select filename,").addNames().add(" from files");
  const std::string text = queryDatabase(folder, query.text);
  // A run that ended before the table was made leaves none.
  if (text == "<no database>" || text == "<error: no such table: files>")
    return rows;
  for (const std::string& row : lines(text)) {
    const size_t bar = row.find('|');
    rows[row.substr(0, bar)] = row.substr(bar + 1);
  }
  return rows;
}

class AllocationFaults : public ::testing::TestWithParam<Sweep> {};

TEST_P(AllocationFaults, EveryPoint) {
  SKIP_UNLESS_NATIVE("a preloaded allocator in the program");
#ifdef FILESHELF_OWN_MALLOC
  GTEST_SKIP() << "the sanitizer's allocator takes the place of ours";
#endif
  const Sweep& sweep = GetParam();
  const std::string exported = madeFolder(fewFiles);
  const std::string synced = madeFolder(beforeSync);
  const std::string from =
      sweep.start == Start::syncDatabase   ? synced + "/fileshelf.db"
      : sweep.start == Start::fullDatabase ? exported + "/fileshelf.db"
                                           : "";
  // The run with nothing failing: its outcome is the clean one, and it
  // counts the points.
  const std::string countFile =
      (std::filesystem::temp_directory_path() /
       ("fileshelf-allocations-" + std::to_string(getpid()) + sweep.name))
          .string();
  const Outcome clean = runProgram(failingAt(sweep, 0, from, countFile));
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  ASSERT_EQ(clean.err, "");
  const long points = std::atol(readFile("/", countFile.c_str()).c_str());
  std::filesystem::remove(countFile);
  ASSERT_GT(points, 100);
  // The rows a run may leave of each file: as the clean run wrote it; and
  // for a sync also as it was before, or as an insert writes it (a lookup
  // that failed takes the file for a new one, and its old row is swept).
  std::map<std::string, std::set<std::string>> wholeRows;
  std::vector<std::string> sources = {clean.folder};
  if (sweep.start == Start::syncDatabase)
    sources = {clean.folder, synced, exported};
  for (const std::string& folder : sources)
    for (const auto& row : rowsByName(folder))
      wholeRows[row.first].insert(row.second);
  const std::string cleanPage = readFile(clean.folder, "sqloutput.htm");

  std::vector<Invocation> runs;
  for (long point = 1; point <= points; ++point)
    runs.push_back(failingAt(sweep, point, from, ""));
  const unsigned cores = std::thread::hardware_concurrency();
  const std::vector<Outcome> outcomes =
      runPrograms(runs, int(cores ? cores : 2));

  long endings[5] = {};
  long signalled = 0;
  for (long point = 1; point <= points; ++point) {
    const Outcome& got = outcomes[size_t(point - 1)];
    const std::string at = std::string(sweep.name) + " failing allocation " +
                           std::to_string(point) + "\n" + got.out + got.err;
    if (got.status != 0 && got.status != 1) {
      ADD_FAILURE() << "ended with status " << got.status << ": " << at;
      ++signalled;
      continue;
    }
    if (readFile(got.folder, "fileshelf.db") != "<absent>") {
      EXPECT_EQ(integrity(got.folder), "ok\n") << at;
    }
    if (sweep.args[0] == "/p") {
      // An allocation that fails inside the removal itself (the C
      // library's listing of the folder) leaves the folder, says so, and
      // the next /p removes it: the run's mark is still in it.
      if (got.out.find("Error: Can't remove the private folder ") !=
          std::string::npos) {
        EXPECT_EQ(got.status, 1) << at;
        Invocation next{{"/p", "published.db"}};
        next.folder = got.folder;
        next.inChild = [] {
          const std::string temporary =
              std::filesystem::current_path().string() + publishTemporary;
          return setenv("TMPDIR", temporary.c_str(), 1) == 0;
        };
        const Outcome again = runProgram(next);
        EXPECT_EQ(again.status, 0) << at << again.out << again.err;
      }
      EXPECT_TRUE(std::filesystem::is_empty(got.folder + publishTemporary))
          << at;
    }
    const size_t reported = count(got.err, "SQL error: ");
    const std::map<std::string, std::string> rows = rowsByName(got.folder);
    // Every row there is whole.
    for (const auto& row : rows) {
      EXPECT_EQ(wholeRows[row.first].count(row.second), 1u)
          << at << row.first << "|" << row.second;
    }
    size_t missing = 0;
    for (const char* name : fileNames) missing += rows.count(name) == 0;
    if (got.status == 0) {
      EXPECT_EQ(got.err, "") << at;
      if (sweep.args[0] == "/s") {
        EXPECT_EQ(got.out, clean.out) << at;
        EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), cleanPage) << at;
      } else {
        EXPECT_EQ(missing, 0u) << at;
      }
      ++endings[Clean];
      continue;
    }
    // An export or sync that went to its end although inserts failed: each
    // reported, then the line that counts them (a sync that kept its sweep
    // back kept the row of the file that is gone).
    const auto cleanWith = [&](Unwritten what) {
      return maskTiming(got.out) ==
             maskTiming(afterTheWalk(clean.out, unwrittenLine(reported, what)));
    };
    const bool kept = cleanWith(Unwritten::SyncKept);
    const bool swept = cleanWith(Unwritten::SyncSwept);
    const bool exported = cleanWith(Unwritten::Export);
    const bool walked = sweep.args[0] != "/s" && sweep.args[0] != "/p";
    if (walked && reported > 0 && (kept || swept || exported)) {
      EXPECT_EQ(got.err, repeat("SQL error: out of memory\n", reported)) << at;
      if (sweep.args[0] == "/u") {
        EXPECT_TRUE(kept || swept) << at;
        EXPECT_EQ(rows.count("GONE.ZIP"), kept ? 1u : 0u) << at;
      } else {
        EXPECT_TRUE(exported) << at;
      }
      EXPECT_LE(missing, reported) << at;
      ++endings[Reported];
      continue;
    }
    // A failing run says why: on standard error, or in its Error line.
    const bool sqlError = got.err.find("SQL error: ") != std::string::npos;
    const bool outOfMemory = got.err == "Error: out of memory\n";
    const bool otherError = got.out.find("Error: ") != std::string::npos ||
                            got.err.find("wcsrv2: ") == 0;
    EXPECT_TRUE(sqlError || outOfMemory || otherError) << at;
    ++endings[sqlError ? SqlFailure : outOfMemory ? OutOfMemory : OtherFailure];
    // A sync that ended early swept nothing it should not have.
    if (sweep.args[0] == "/u") {
      for (const std::string& name : heldBeforeSync)
        EXPECT_EQ(rows.count(name), 1u) << at << name;
    }
  }

  // The program's own allocations are among those failed, and each of
  // them ends the run with the one line that says so.
  EXPECT_GT(endings[OutOfMemory], 0) << sweep.name;

  std::string figures = std::string(sweep.name) + " (" + sweep.args[0] +
                        "): " + std::to_string(points) + " points tried";
  for (int e = 0; e < 5; ++e)
    figures +=
        "; " + std::string(endingNames[e]) + ": " + std::to_string(endings[e]);
  if (signalled) figures += "; by a signal: " + std::to_string(signalled);
  std::printf("%s\n", figures.c_str());
  RecordProperty("figures", figures);
}

E2E_CASES(AllocationFaults, sweeps);

// A fatal end while /s holds a transaction open, its journal beside
// fileshelf.db. Whatever ends the run, the transaction is rolled back:
// fileshelf.db keeps its bytes and no journal stays beside it. The watch
// of failalloc.c shows the journal there at the moment of the failure.
class FatalEndInATransaction : public ::testing::Test {
 protected:
  // Twenty rows; the texts begin a transaction and change every row.
  static constexpr const char* rowsSql = FILES_TABLE_SQL
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < 20) INSERT INTO files (area, filename, description) "
      "SELECT 1, 'F' || i || '.ZIP', 'described ' || i FROM n;";

  // Whether failalloc.c can be preloaded into the program: not into Wine,
  // nor beside the sanitizer's allocator.
  static bool watchable() {
#ifdef FILESHELF_OWN_MALLOC
    return false;
#else
    return !otherBuild();
#endif
  }

  void SetUp() override {
    // A run that leaves the database alone lays it in.
    const Outcome made = runProgram({{"/?"}, rowsSql});
    before = readFile(made.folder, "fileshelf.db");
    ASSERT_NE(before, "<absent>");
  }

  // A run of `args` on the rows, failing allocation `point` (0: none),
  // with the journal watched, where it can be.
  Invocation watched(std::vector<std::string> args, long point) const {
    Invocation run{std::move(args)};
    const std::string bytes = before;
    run.prepare = [bytes](const std::string& folder) {
      writeFile(folder, "fileshelf.db", bytes);
    };
    if (!watchable()) return run;
    run.inChild = [point] {
      return setenv("LD_PRELOAD", FILESHELF_FAILALLOC, 1) == 0 &&
             setenv("FILESHELF_FAIL_AT", std::to_string(point).c_str(), 1) ==
                 0 &&
             setenv("FILESHELF_WATCH", "fileshelf.db-journal", 1) == 0 &&
             setenv("FILESHELF_WATCH_LOG", "watch.log", 1) == 0;
    };
    return run;
  }

  // What every such run leaves: the database as it was, no journal.
  void expectRolledBack(const Outcome& got, const std::string& at) const {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(got.folder) /
                                         "fileshelf.db-journal"))
        << at << ": the journal stayed";
    EXPECT_TRUE(readFile(got.folder, "fileshelf.db") == before)
        << at << ": fileshelf.db changed";
  }

  std::string before;
};

// An SQL error in the middle of an UPDATE, after the rows that it had
// changed: the journal is there when the error is reported, and gone
// before the run's last line (the watch where it can be preloaded; the
// rest under Wine too).
TEST_F(FatalEndInATransaction, SqlErrorMidStatement) {
  const Outcome got = runProgram(
      watched({"/s",
               "begin; update files set description = 'changed'; "
               "update files set description = from_codepage(description, "
               "case when fileid > 10 then 999 else 437 end)"},
              0));
  EXPECT_EQ(got.out, banner() + closeLine());
  EXPECT_EQ(got.err,
            "SQL error: from_codepage: no code page 999; the code pages "
            "known are 437, 850, 858, 866, 1250, 1251 and 1252\n");
  EXPECT_EQ(got.status, 1);
  if (watchable()) {
    EXPECT_EQ(readFile(got.folder, "watch.log"),
              "flush: there\nflush: absent\n");
  }
  expectRolledBack(got, "");
}

// Each allocation of the run fails in turn, while the changed rows are
// read onto the page: those of the program's own end the run at once,
// inside the statement that reads.
TEST_F(FatalEndInATransaction, EveryFailingAllocation) {
  SKIP_UNLESS_NATIVE("a preloaded allocator in the program");
#ifdef FILESHELF_OWN_MALLOC
  GTEST_SKIP() << "the sanitizer's allocator takes the place of ours";
#endif
  const std::vector<std::string> args = {
      "/s",
      "begin; update files set description = 'changed'; "
      "select filename, description from files",
      "/w"};
  const std::string countFile =
      (std::filesystem::temp_directory_path() /
       ("fileshelf-allocations-" + std::to_string(getpid()) + "-journal"))
          .string();
  Invocation counting = watched(args, 0);
  const auto child = counting.inChild;
  counting.inChild = [child, countFile] {
    return child() &&
           setenv("FILESHELF_ALLOC_COUNT", countFile.c_str(), 1) == 0;
  };
  const Outcome clean = runProgram(counting);
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  expectRolledBack(clean, "no failure");
  const long points = std::atol(readFile("/", countFile.c_str()).c_str());
  std::filesystem::remove(countFile);
  ASSERT_GT(points, 100);

  std::vector<Invocation> runs;
  for (long point = 1; point <= points; ++point)
    runs.push_back(watched(args, point));
  const unsigned cores = std::thread::hardware_concurrency();
  const std::vector<Outcome> outcomes =
      runPrograms(runs, int(cores ? cores : 2));
  long endedWithTheJournal = 0;
  for (long point = 1; point <= points; ++point) {
    const Outcome& got = outcomes[size_t(point - 1)];
    const std::string at = "failing allocation " + std::to_string(point) +
                           "\n" + got.out + got.err;
    EXPECT_TRUE(got.status == 0 || got.status == 1) << at;
    expectRolledBack(got, at);
    const std::string log = readFile(got.folder, "watch.log");
    if (got.err == "Error: out of memory\n" &&
        log.rfind("allocation: there\n", 0) == 0)
      ++endedWithTheJournal;
  }
  EXPECT_GT(endedWithTheJournal, 0)
      << "no run ended at once while the journal was there";
  std::printf("%ld points tried; %ld ended at once with the journal there\n",
              points, endedWithTheJournal);
}

}  // namespace
}  // namespace e2e
