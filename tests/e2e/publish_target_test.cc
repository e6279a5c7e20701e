// /p against what others may do to the pages' file while it runs: a link
// or a second name swapped over PATH or its journal once the checks are
// done, a web folder too full for the copy, and pages that read all the
// while. The pages' file is web/fileshelf.db in the run's folder, the
// account's temporary folder private/ beside it.
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const web = "web/fileshelf.db";
const char* const countQuery = "select count(*) from files";

// Sets TMPDIR to private/ beside the run's folder (Invocation::inChild).
bool privateTemporaryFolder() {
  char here[4096];
  return getcwd(here, sizeof here) &&
         setenv("TMPDIR", (std::string(here) + "/../private").c_str(), 1) == 0;
}

// The reference export (bigTotal rows) and the web folder, with
// private/ made; with `earlier`, web/fileshelf.db a copy of its first 10
// rows as an earlier night's.
void prepareFolder(const std::string& folder, bool earlier) {
  copyReferenceDatabase(folder);
  fs::create_directories(fs::path(folder) / "web");
  fs::create_directories(fs::path(folder).parent_path() / "private");
  if (!earlier) return;
  const std::string from = (fs::path(folder) / "fileshelf.db").string();
  const std::string to = (fs::path(folder) / web).string();
  sqlite3* db = nullptr;
  sqlite3_open(to.c_str(), &db);
  char* sql = sqlite3_mprintf(
      "ATTACH %Q AS live; CREATE TABLE files AS SELECT * FROM live.files "
      "WHERE fileid <= 10;",
      from.c_str());
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
  sqlite3_close(db);
}

// Whether the private folder is in private/: the checks of PATH are done.
bool copyStarted(const fs::path& work) {
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(work.parent_path() / "private", error))
    if (entry.path().filename().string().rfind("fileshelf-private-", 0) == 0)
      return true;
  return false;
}

// Whether the running program has ended (it is not reaped).
bool ended(const Running& running) {
  siginfo_t info{};
  return waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
             0 &&
         info.si_pid != 0;
}

// Puts `make` at `name` at once: made under a name of its own beside it,
// then renamed over it, so that nothing is ever missing there.
void swapIn(const fs::path& name,
            const std::function<void(const fs::path&)>& make) {
  const fs::path made = name.string() + ".swap";
  make(made);
  fs::rename(made, name);
}

// A swap over PATH or its journal, made the moment the private copy
// appears, and the line that the run ends with.
struct Swap {
  const char* name;
  bool earlier;  // PATH was there at the checks
  std::function<void(const fs::path& work)> make;
  std::string line;
};

void linkTo(const fs::path& work, const char* at, const char* target) {
  swapIn(work / at,
         [target](const fs::path& made) { fs::create_symlink(target, made); });
}
void hardLinkOfLive(const fs::path& work, const char* at) {
  swapIn(work / at, [&work](const fs::path& made) {
    fs::create_hard_link(work / "fileshelf.db", made);
  });
}

const std::string linkLine =
    "Error: Can't publish to web/fileshelf.db: it is a link, not a file of "
    "its own\n";
const std::string replacedLine =
    "Error: Can't publish to web/fileshelf.db: another file took its place "
    "after it was checked; nothing was written\n";
const std::string linkedFolderLine =
    "Error: Can't publish to web/fileshelf.db: a folder on its path is a "
    "link; name the folder itself\n";
std::string journalLine(const fs::path& work) {
  return "Error: Can't write web/fileshelf.db: its journal " +
         (work / "web/fileshelf.db-journal").string() +
         " is not a file of its own (a link, a second name or another "
         "account's file); nothing was written\n";
}

// Neither the live file nor any other file than PATH is written, in many
// rounds: a link to fileshelf.db, a link to a new path, a second name of
// fileshelf.db and a linked web folder, each over PATH as it was and
// where there was none; a link and a second name at PATH's journal.
TEST(PublishSwapped, NothingButPathIsWritten) {
  SKIP_UNLESS_NATIVE("links swapped by the test while the program runs");
  const Swap swaps[] = {
      {"LinkToTheLiveFile", true,
       [](const fs::path& w) { linkTo(w, web, "../fileshelf.db"); }, linkLine},
      {"LinkToTheLiveFileWhereNoneWas", false,
       [](const fs::path& w) { linkTo(w, web, "../fileshelf.db"); }, linkLine},
      {"LinkToANewPath", true,
       [](const fs::path& w) { linkTo(w, web, "../elsewhere.db"); }, linkLine},
      {"LinkToANewPathWhereNoneWas", false,
       [](const fs::path& w) { linkTo(w, web, "../elsewhere.db"); }, linkLine},
      {"SecondNameOfTheLiveFile", true,
       [](const fs::path& w) { hardLinkOfLive(w, web); }, replacedLine},
      {"SecondNameOfTheLiveFileWhereNoneWas", false,
       [](const fs::path& w) { hardLinkOfLive(w, web); }, replacedLine},
      {"WebFolderLinkedToTheDataFolder", true,
       [](const fs::path& w) {
         fs::rename(w / "web", w / "web.real");
         fs::create_directory_symlink(".", w / "web");
       },
       linkedFolderLine},
      {"JournalLinkedToANewPath", true,
       [](const fs::path& w) {
         linkTo(w, "web/fileshelf.db-journal", "../elsewhere.db");
       },
       "Error: Can't write web/fileshelf.db: unable to open database file "
       "(Too many levels of symbolic links)\n"},
      {"JournalASecondNameOfTheLiveFile", true,
       [](const fs::path& w) { hardLinkOfLive(w, "web/fileshelf.db-journal"); },
       ""},
  };
  const std::string liveBytes =
      fileBytes(fs::path(reference().folder) / "fileshelf.db");
  for (const Swap& swap : swaps) {
    int inTime = 0;
    for (int round = 0; round < 12; ++round) {
      Invocation run{{"/p", web}};
      run.prepare = [&swap](const std::string& folder) {
        prepareFolder(folder, swap.earlier);
      };
      run.inChild = privateTemporaryFolder;
      bool swapped = false;
      run.whileRunning = [&swap, &swapped](const Running& running) {
        while (!copyStarted(running.folder) && !ended(running))
          std::this_thread::yield();
        if (ended(running)) return;
        swap.make(running.folder);
        // Still running once the swap is in place: it came after the
        // checks and before the write.
        swapped = !ended(running) &&
                  fileBytes(running.outPath).find("Publish: Writing") ==
                      std::string::npos;
      };
      const Outcome got = runProgram(run);
      const fs::path work = got.folder;
      const std::string where = std::string(swap.name) + " round " +
                                std::to_string(round) + "\n" + got.out;
      EXPECT_EQ(fileBytes(work / "fileshelf.db"), liveBytes) << where;
      EXPECT_FALSE(fs::exists(work / "elsewhere.db")) << where;
      EXPECT_FALSE(fs::exists(work / "fileshelf.db-journal")) << where;
      if (!swapped) continue;
      ++inTime;
      EXPECT_EQ(got.status, 1) << where;
      const std::string line =
          swap.line.empty() ? journalLine(work) : swap.line;
      EXPECT_EQ(lines(got.out).back() + "\n",
                "Close:   Disconnected from fileshelf.db\n")
          << where;
      EXPECT_NE(got.out.find(line), std::string::npos) << where;
    }
    // A quarter of the rounds at least swap between the checks and the
    // write (beside four busy cores, 4 of 12 did at the least).
    EXPECT_GE(inTime, 3) << swap.name;
  }
}

// A journal that is a second name of a file of the account's own, made
// where SQLite creates PATH's journal before the run: SQLite would write
// the copy's old pages into that other file. The run is refused before a
// byte of it is written; the other file and PATH stay as they were.
TEST(PublishSwapped, AJournalWithASecondNameIsRefused) {
  SKIP_UNLESS_NATIVE("a second name made by the test");
  Invocation run{{"/p", web}};
  std::string before;
  run.prepare = [&before](const std::string& folder) {
    prepareFolder(folder, true);
    before = fileBytes(fs::path(folder) / web);
    std::ofstream(fs::path(folder) / "notes.db") << "";
    fs::create_hard_link(fs::path(folder) / "notes.db",
                         fs::path(folder) / "web/fileshelf.db-journal");
  };
  run.inChild = privateTemporaryFolder;
  const Outcome got = runProgram(run);
  const fs::path work = got.folder;
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out,
            banner() +
                steps("Publish: Copying fileshelf.db into a private copy\n"
                      "Publish: Writing web/fileshelf.db, waiting up to 30 "
                      "seconds for its readers\n" +
                      journalLine(work)));
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(fs::exists(work / "notes.db"));
  EXPECT_EQ(fileBytes(work / "notes.db"), "");
  EXPECT_EQ(fileBytes(work / web), before);
}

// --- A web folder too full for the copy ----------------------------------

// A tmpfs of `kib` KiB over the run's web/, seen by the test and by the
// program alike (the test process is in a mount namespace of its own);
// false where the system does not let the test make one.
bool smallWebFolder(const fs::path& work, int kib) {
  static const bool ownNamespace =
      unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ownNamespace &&
         mount("tmpfs", (work / "web").c_str(), "tmpfs", 0,
               ("size=" + std::to_string(kib) + "k").c_str()) == 0;
}

// The first publish into a folder without room fails and leaves no PATH
// and no journal; a publish over an earlier night's copy leaves that copy
// as it was.
TEST(PublishDiskFull, InTheWebFolder) {
  SKIP_UNLESS_NATIVE("a small file system mounted by the test");
  for (const bool earlier : {false, true}) {
    Invocation run{{"/p", web}};
    bool mounted = false;
    std::string before;
    run.prepare = [&](const std::string& folder) {
      prepareFolder(folder, false);
      mounted = smallWebFolder(folder, 64);
      if (mounted && earlier) {
        prepareFolder(folder, true);
        before = fileBytes(fs::path(folder) / web);
      }
    };
    run.inChild = privateTemporaryFolder;
    const Outcome got = runProgram(run);
    const fs::path work = got.folder;
    if (!mounted) GTEST_SKIP() << "no mount namespace for the test";
    EXPECT_EQ(got.status, 1) << got.out;
    EXPECT_NE(got.out.find("Error: Can't write web/fileshelf.db: database or "
                           "disk is full\n"),
              std::string::npos)
        << got.out;
    EXPECT_EQ(got.err, "");
    if (earlier) {
      EXPECT_EQ(fileBytes(work / web), before);
      EXPECT_FALSE(fs::exists(work / "web/fileshelf.db-journal"));
      EXPECT_EQ(queryDatabase((work / "web").string(), countQuery), "10\n");
    } else {
      EXPECT_TRUE(fs::is_empty(work / "web")) << "earlier: " << earlier;
    }
    umount((work / "web").c_str());
  }
}

// Stops the running program (SIGSTOP) and waits until it is stopped;
// false when it ended first. SIGCONT lets it go on.
bool stopProgram(const Running& running) {
  kill(running.pid, SIGSTOP);
  siginfo_t info{};
  return waitid(P_PID, id_t(running.pid), &info,
                WSTOPPED | WEXITED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

// A file in web/ that another run put there after the checks is never
// removed by a failing first publish: only what the run made goes. The
// program is stopped once its checks are done, so that the file is in
// place before it opens PATH, however busy the machine.
TEST(PublishDiskFull, KeepsWhatItDidNotMake) {
  SKIP_UNLESS_NATIVE("a file put in place by the test while the program runs");
  int inTime = 0;
  for (int round = 0; round < 6; ++round) {
    Invocation run{{"/p", web}};
    run.prepare = [](const std::string& folder) {
      prepareFolder(folder, false);
    };
    run.inChild = privateTemporaryFolder;
    bool put = false;
    run.whileRunning = [&put](const Running& running) {
      while (!copyStarted(running.folder) && !ended(running))
        std::this_thread::yield();
      const fs::path path = fs::path(running.folder) / web;
      put = stopProgram(running) && !fs::exists(path);
      if (put) std::ofstream(path) << "not this run's";
      kill(running.pid, SIGCONT);
    };
    const Outcome got = runProgram(run);
    if (!put) continue;
    ++inTime;
    EXPECT_EQ(got.status, 1) << got.out;
    EXPECT_EQ(fileBytes(fs::path(got.folder) / web), "not this run's");
  }
  // The private copy takes the run some milliseconds before it opens PATH
  // (beside four busy cores, 5 of 6 rounds at the least were in time).
  EXPECT_GE(inTime, 3);
}

// --- A first publish that fails while it writes --------------------------

// The reference export grown past SQLite's page cache (about 4 MiB), so
// that the backup into PATH writes pages before it commits, and a run
// stopped the moment PATH is made is stopped before its first write there.
void largerThanTheCache(const std::string& folder) {
  prepareFolder(folder, false);
  EXPECT_EQ(queryWritable(folder,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                          "i + 1 FROM n WHERE i < 1000) INSERT INTO files "
                          "(area, filename, description) SELECT 1, 'LARGE' "
                          "|| i, hex(randomblob(1500)) FROM n;"),
            "");
}

// A first publish whose writes into the new PATH fail: the program is
// stopped the moment PATH is there, held to files of 8 KiB (its private
// copy is whole by then), and, with `replace`, another file is renamed
// over PATH before it goes on. The failed run leaves PATH's folder as it
// found it: its journal gone (a write that fails leaves SQLite's journal
// hot), its PATH gone, and a file that another put at PATH kept, whole.
// No mount or other account is needed, so it runs unprivileged.
TEST(PublishFailsWhileWriting, RemovesWhatItMadeAndNothingElse) {
  SKIP_UNLESS_NATIVE("a program stopped and limited by the test");
  const struct {
    const char* name;
    bool replace;
    std::vector<std::string> left;  // in web/ after the run
  } cases[] = {
      {"NothingOfItsOwnStays", false, {}},
      {"AFilePutAtPathStays", true, {"fileshelf.db"}},
  };
  for (const auto& test : cases) {
    int inTime = 0;
    for (int round = 0; round < 6; ++round) {
      Invocation run{{"/p", web}};
      run.prepare = [&test](const std::string& folder) {
        largerThanTheCache(folder);
        if (test.replace)
          std::ofstream(fs::path(folder) / "web/theirs") << "not this run's";
      };
      run.inChild = [] {
        return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && privateTemporaryFolder();
      };
      bool stopped = false;
      run.whileRunning = [&test, &stopped](const Running& running) {
        const fs::path path = fs::path(running.folder) / web;
        while (!fs::exists(path) && !ended(running)) std::this_thread::yield();
        // Before the run's end: it removes its PATH before it prints its
        // Error line, and ends 0 after its Done line.
        stopped = stopProgram(running);
        const std::string out = fileBytes(running.outPath);
        stopped = stopped && fs::exists(path) &&
                  out.find("Error:") == std::string::npos &&
                  out.find("Done:") == std::string::npos;
        const rlimit small{8192, 8192};
        if (stopped)
          stopped = prlimit(running.pid, RLIMIT_FSIZE, &small, nullptr) == 0;
        if (stopped && test.replace)
          fs::rename(path.parent_path() / "theirs", path);
        kill(running.pid, SIGCONT);
      };
      const Outcome got = runProgram(run);
      if (!stopped) continue;
      ++inTime;
      const fs::path work = got.folder;
      const std::string where = std::string(test.name) + " round " +
                                std::to_string(round) + "\n" + got.out;
      EXPECT_EQ(got.status, 1) << where;
      EXPECT_EQ(got.err, "") << where;
      // Replaced while its open was being checked, the run says so instead.
      if (test.replace) {
        EXPECT_EQ(lines(got.out).back() + "\n", closeLine()) << where;
      } else {
        EXPECT_EQ(got.out,
                  banner() + steps("Publish: Copying fileshelf.db into a "
                                   "private copy\n"
                                   "Publish: Writing web/fileshelf.db, "
                                   "waiting up to 30 seconds for its "
                                   "readers\n"
                                   "Error: Can't write web/fileshelf.db: "
                                   "disk I/O error (File too large)\n"))
            << where;
      }
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(work / "web"))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, test.left) << where;
      if (test.replace) {
        EXPECT_EQ(fileBytes(work / web), "not this run's") << where;
      }
    }
    // The new PATH is there for some milliseconds before the backup
    // writes into it (beside four busy cores, 6 of 6 rounds were stopped
    // in time).
    EXPECT_GE(inTime, 3) << test.name;
  }
}

// --- Pages that read while /p runs ---------------------------------------

// A page of its own process that reads the count over and over until it
// is killed, each read on a new connection (`newConnections`, as a page
// of a CGI script opens one) or all on one kept open, with a busy timeout
// longer than any wait; each read's count (or error) and how long it took
// in milliseconds go into its log, one line each.
struct Page {
  pid_t pid = -1;
  fs::path log;
};

Page startPage(const fs::path& work, const std::string& name,
               bool newConnections) {
  Page page;
  page.log = work.parent_path() / (name + ".log");
  const std::string database = (work / web).string();
  const std::string log = page.log.string();
  fflush(nullptr);
  page.pid = fork();
  if (page.pid != 0) return page;
  FILE* out = fopen(log.c_str(), "w");
  sqlite3* db = nullptr;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    if (!db && (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE,
                                nullptr) != SQLITE_OK ||
                sqlite3_busy_timeout(db, 120000) != SQLITE_OK))
      _exit(2);
    std::string seen;
    char* error = nullptr;
    sqlite3_exec(
        db, countQuery,
        [](void* text, int, char** values, char**) {
          *static_cast<std::string*>(text) = values[0] ? values[0] : "NULL";
          return 0;
        },
        &seen, &error);
    if (newConnections) {
      sqlite3_close(db);
      db = nullptr;
    }
    const long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
            .count();
    if (!out) _exit(2);
    fprintf(out, "%s %lld\n",
            error ? (std::string("error:") + error).c_str() : seen.c_str(),
            took);
    fflush(out);
    sqlite3_free(error);
  }
}

// Stops the page once it has read twice more (a read that waited on the
// run then logged how long), or ten seconds passed; the lines of its log.
std::vector<std::string> stopPage(const Page& page) {
  const size_t seen = lines(fileBytes(page.log)).size();
  for (int tries = 0;
       tries < 1000 && lines(fileBytes(page.log)).size() < seen + 2; ++tries)
    usleep(10000);
  kill(page.pid, SIGKILL);
  int status = 0;
  waitpid(page.pid, &status, 0);
  return lines(fileBytes(page.log));
}

// The longest read of a page's log in milliseconds, and whether every
// read gave a count.
long long longestRead(const std::vector<std::string>& log, bool* allCounts) {
  long long longest = 0;
  *allCounts = true;
  for (const std::string& line : log) {
    const size_t blank = line.rfind(' ');
    if (line.rfind("error:", 0) == 0 || blank == std::string::npos)
      *allCounts = false;
    if (blank != std::string::npos)
      longest = std::max(longest, std::atoll(line.c_str() + blank + 1));
  }
  return longest;
}

// A reader that holds its read past the wait, and a page that opens a new
// connection for each read all the while: the run ends 1 with the old
// copy whole, and the page waits at most about a second at a time, never
// the whole wait.
TEST(PublishWhilePagesRead, AHeldReadHoldsNoPageForTheWait) {
  SKIP_UNLESS_NATIVE("a reader and a page of the test's own");
  Invocation run{{"/p", web, "4"}};
  sqlite3* reader = nullptr;
  Page page;
  run.prepare = [&](const std::string& folder) {
    prepareFolder(folder, true);
    // The page first: a process forked with the reader's connection in it
    // would take the reader's lock for its own.
    page = startPage(folder, "page", true);
    if (sqlite3_open_v2((fs::path(folder) / web).c_str(), &reader,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "the reader could not begin";
  };
  run.inChild = privateTemporaryFolder;
  size_t readsBefore = 0;
  run.whileRunning = [&](const Running& running) {
    EXPECT_TRUE(waitForText(running, "Publish: Writing"));
    readsBefore = lines(fileBytes(page.log)).size();
  };
  const Outcome got = runProgram(run);
  const std::vector<std::string> log = stopPage(page);
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(got.status, 1) << got.out;
  EXPECT_NE(got.out.find("Error: Can't write web/fileshelf.db: it was still "
                         "being read after waiting 4 seconds; it stays the "
                         "copy it was\n"),
            std::string::npos)
      << got.out;
  EXPECT_EQ(queryDatabase(got.folder + "/web", countQuery), "10\n");
  EXPECT_EQ(queryDatabase(got.folder + "/web", "pragma integrity_check"),
            "ok\n");
  bool allCounts = false;
  const long long longest = longestRead(log, &allCounts);
  EXPECT_TRUE(allCounts);
  // The copy of 1,000 rows takes milliseconds: a second of holding, the
  // pause in which the page reads, and scheduling beside other work.
  EXPECT_LE(longest, 1800) << "the page's longest read, ms";
  // It went on reading while the run waited four seconds.
  EXPECT_GE(log.size(), readsBefore + 3);
}

// Eight pages of their own processes reading all the time in short reads,
// each on its kept connection: the publish gets through them well within
// its wait, and every page sees the new copy, never an error.
TEST(PublishWhilePagesRead, ThroughEightBusyPages) {
  SKIP_UNLESS_NATIVE("pages of the test's own");
  Invocation run{{"/p", web, "5"}};
  std::vector<Page> pages;
  run.prepare = [&](const std::string& folder) {
    prepareFolder(folder, true);
    for (int n = 0; n < 8; ++n)
      pages.push_back(startPage(folder, "page" + std::to_string(n), false));
    // Every page is reading before the run starts.
    for (const Page& page : pages)
      for (int tries = 0; tries < 2000 && fileBytes(page.log).empty(); ++tries)
        usleep(1000);
  };
  run.inChild = privateTemporaryFolder;
  // From the program's start, once the pages read.
  std::chrono::steady_clock::time_point start;
  run.whileRunning = [&start](const Running&) {
    start = std::chrono::steady_clock::now();
  };
  const Outcome got = runProgram(run);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // The pages go on reading a while after it.
  usleep(200000);
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_LT(took, 4.0);
  const std::string newCount = std::to_string(bigTotal);
  for (const Page& page : pages) {
    const std::vector<std::string> log = stopPage(page);
    bool allCounts = false;
    longestRead(log, &allCounts);
    EXPECT_TRUE(allCounts) << page.log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().substr(0, log.back().find(' ')), newCount);
  }
}

}  // namespace
}  // namespace e2e
