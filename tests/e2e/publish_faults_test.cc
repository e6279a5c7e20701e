// /p while pages read the copy it writes, and /p killed midway: a page
// that keeps its connection sees each new night at its next read and
// never an error while its busy timeout outlasts the wait; a reader that
// holds the copy past the wait leaves it whole and the run failed; a kill
// at any write leaves the old copy or the new one, whole.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const web = "web/fileshelf.db";
const char* const countQuery = "select count(*) from files";

// The rows of the folder's pages' copy for `sql`, opened as a page that may
// write opens it (a journal left by a kill is rolled back first).
std::string pageQuery(const std::string& folder, const char* sql) {
  return queryDatabase(folder + "/web", sql, true);
}

// Runs `sql` on the folder's fileshelf.db.
void changeCatalogue(const std::string& folder, const char* sql) {
  EXPECT_EQ(queryWritable(folder, sql).rfind("<error", 0), std::string::npos)
      << sql;
}

// The reference export (bigTotal rows) in `folder`, and the web folder.
void catalogueAndWebFolder(const std::string& folder) {
  copyReferenceDatabase(folder);
  fs::create_directories(fs::path(folder) / "web");
}

// The reference export cut to its first 100 rows, and the web folder.
void hundredRows(const std::string& folder) {
  catalogueAndWebFolder(folder);
  changeCatalogue(folder, "DELETE FROM files WHERE fileid > 100;");
}

// The count that `sql` gives on the folder's fileshelf.db, without its
// line end.
std::string countOf(const std::string& folder) {
  std::string count = queryDatabase(folder, countQuery);
  if (!count.empty() && count.back() == '\n') count.pop_back();
  return count;
}

// Each run's temporary folder is private/ beside its folder, so that no
// other run's /p, of this suite or of another on the machine, shares it:
// made by privateTemporary (for Invocation::prepare), named in TMPDIR by
// inPrivateTemporary (for Invocation::inChild).
void privateTemporary(const std::string& folder) {
  fs::create_directories(fs::path(folder).parent_path() / "private");
}
bool inPrivateTemporary() {
  char here[4096];
  return getcwd(here, sizeof here) &&
         setenv("TMPDIR", (std::string(here) + "/../private").c_str(), 1) == 0;
}

// A folder whose catalogue of 100 rows has been published to
// web/fileshelf.db; "" when that publish failed.
std::string publishedNight() {
  Invocation first{{"/p", web}};
  first.prepare = [](const std::string& folder) {
    hundredRows(folder);
    privateTemporary(folder);
  };
  first.inChild = inPrivateTemporary;
  const Outcome got = runProgram(first);
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  return got.status == 0 ? got.folder : std::string();
}

// /p of the folder's catalogue to web/fileshelf.db, with `wait`.
Invocation publishRun(const std::string& folder, const char* wait = "30") {
  Invocation run{{"/p", web, wait}};
  run.folder = folder;
  run.prepare = privateTemporary;
  run.inChild = inPrivateTemporary;
  return run;
}

// A page of its own process that keeps one connection to the copy for
// its whole life, with a busy timeout longer than the wait, and reads the
// count over and over until it is stopped; every count it saw, and every
// error, goes into its log, one line each.
struct Page {
  pid_t pid = -1;
  fs::path log;
};

Page startPage(const std::string& folder) {
  Page page;
  page.log = fs::path(folder).parent_path() / "page.log";
  const std::string database = folder + "/" + web;
  const std::string log = page.log.string();
  fflush(nullptr);
  page.pid = fork();
  if (page.pid == 0) {
    FILE* out = fopen(log.c_str(), "w");
    sqlite3* db = nullptr;
    if (!out || sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE,
                                nullptr) != SQLITE_OK)
      _exit(2);
    sqlite3_busy_timeout(db, 60000);
    for (;;) {
      std::string seen;
      char* error = nullptr;
      sqlite3_exec(
          db, countQuery,
          [](void* text, int, char** values, char**) {
            *static_cast<std::string*>(text) = values[0] ? values[0] : "NULL";
            return 0;
          },
          &seen, &error);
      fprintf(out, "%s\n",
              error ? (std::string("error: ") + error).c_str() : seen.c_str());
      fflush(out);
      sqlite3_free(error);
      usleep(2000);
    }
  }
  return page;
}

std::vector<std::string> stopPage(const Page& page) {
  kill(page.pid, SIGKILL);
  int status = 0;
  waitpid(page.pid, &status, 0);
  return lines(fileBytes(page.log));
}

// The page sees each night's count after its publish, in order, and
// meets no error while three publishes write the copy under it.
TEST(PublishWhilePagesRead, OneConnectionSeesEveryNight) {
  SKIP_UNLESS_NATIVE("a page process of the test's own");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  const Page page = startPage(folder);
  ASSERT_TRUE(
      waitForText(Running{page.pid, folder, page.log.string(), ""}, "100\n"));
  const char* const nights[] = {
      "INSERT INTO files (area, filename) SELECT area, filename || '.NEW' "
      "FROM files WHERE fileid <= 50;",
      "DELETE FROM files WHERE fileid <= 30;",
      "INSERT INTO files (area, filename) SELECT area, filename || '.2' "
      "FROM files;"};
  std::vector<std::string> counts = {"100"};
  for (const char* night : nights) {
    changeCatalogue(folder, night);
    counts.push_back(countOf(folder));
    const size_t seenBefore = lines(fileBytes(page.log)).size();
    const Outcome published = runProgram(publishRun(folder));
    ASSERT_EQ(published.status, 0) << published.out << published.err;
    // The page's next reads see it.
    for (int tries = 0; tries < 6000; ++tries) {
      const std::vector<std::string> seen = lines(fileBytes(page.log));
      if (seen.size() > seenBefore + 1 && seen.back() == counts.back()) break;
      usleep(5000);
    }
    EXPECT_EQ(lines(fileBytes(page.log)).back(), counts.back());
  }
  const std::vector<std::string> seen = stopPage(page);
  ASSERT_FALSE(seen.empty());
  // Only whole nights, in their order, and never an error.
  size_t night = 0;
  for (const std::string& count : seen) {
    while (night < counts.size() && count != counts[night]) ++night;
    ASSERT_LT(night, counts.size()) << "seen: " << count;
  }
  EXPECT_EQ(seen.back(), counts.back());
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "150", "120", "240"}));
}

// A page's connection to the copy in `folder`, in the middle of a read
// that it holds until it commits; null where it cannot be opened.
sqlite3* heldReader(const std::string& folder) {
  sqlite3* reader = nullptr;
  if (sqlite3_open_v2((folder + "/" + web).c_str(), &reader,
                      SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(reader);
    return nullptr;
  }
  return reader;
}

// A reader that holds a read transaction on the copy past the wait: the
// run fails, the line names the copy and the wait, and the copy is the
// old one, whole, with no journal left.
TEST(PublishWhilePagesRead, ReaderPastTheWait) {
  SKIP_UNLESS_NATIVE("a reader of the test's own");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  changeCatalogue(folder,
                  "INSERT INTO files (area, filename) SELECT area, "
                  "filename FROM files;");
  const std::string before = fileBytes(fs::path(folder) / web);

  sqlite3* reader = heldReader(folder);
  ASSERT_NE(reader, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const Outcome held = runProgram(publishRun(folder, "1"));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);

  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.out,
            banner() +
                steps("Publish: Copying fileshelf.db into a private copy\n"
                      "Publish: Writing web/fileshelf.db, waiting up to 1 "
                      "seconds for its readers\n"
                      "Error: Can't write web/fileshelf.db: it was still "
                      "being read after waiting 1 seconds; it stays the "
                      "copy it was\n"));
  EXPECT_EQ(held.err, "");
  EXPECT_GE(waited, 1.0);
  EXPECT_EQ(fileBytes(fs::path(folder) / web), before);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "web/fileshelf.db-journal"));
  EXPECT_EQ(pageQuery(folder, "pragma integrity_check"), "ok\n");
  EXPECT_EQ(pageQuery(folder, countQuery), "100\n");
}

// The CPU time that the children of this process ended since `before`
// used, user and system, in seconds.
double childrenCpuSince(const rusage& before) {
  rusage now{};
  getrusage(RUSAGE_CHILDREN, &now);
  const auto seconds = [](const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
  };
  return seconds(now.ru_utime) - seconds(before.ru_utime) +
         seconds(now.ru_stime) - seconds(before.ru_stime);
}

// The wait for a reader that holds the copy is mostly sleep: three
// seconds of it cost a few tenths of a second of CPU, the run's own work
// included, not a core asking for the lock all the while.
TEST(PublishWhilePagesRead, AWaitForAHeldReaderIsMostlySleep) {
  SKIP_UNLESS_NATIVE("the program's CPU time, from its parent");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  sqlite3* reader = heldReader(folder);
  ASSERT_NE(reader, nullptr);
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = std::chrono::steady_clock::now();
  const Outcome held = runProgram(publishRun(folder, "3"));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double cpu = childrenCpuSince(before);
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(held.status, 1) << held.out;
  EXPECT_NE(held.out.find("it was still being read after waiting 3 seconds"),
            std::string::npos)
      << held.out;
  EXPECT_GE(waited, 3.0);
  // About 0.15 s on an idle machine; asking without a pause takes most of
  // a core, above 2 s.
  EXPECT_LT(cpu, 0.6) << "user + system seconds of the run";
}

// A read under way finishes first: the publish waits for it, then writes.
TEST(PublishWhilePagesRead, ReaderWithinTheWait) {
  SKIP_UNLESS_NATIVE("a reader of the test's own");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  changeCatalogue(folder,
                  "INSERT INTO files (area, filename) SELECT area, "
                  "filename FROM files;");
  // A folder of its own for the run, so that the console it is watched by
  // is this run's alone.
  Invocation run{{"/p", web, "60"}};
  const fs::path from = folder;
  sqlite3* reader = nullptr;
  // The reader begins before the run starts.
  run.prepare = [from, &reader](const std::string& folder) {
    fs::copy_file(from / "fileshelf.db", fs::path(folder) / "fileshelf.db");
    fs::create_directories(fs::path(folder) / "web");
    fs::copy_file(from / web, fs::path(folder) / web);
    privateTemporary(folder);
    if (sqlite3_open_v2((folder + "/" + web).c_str(), &reader,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "the reader could not begin";
  };
  run.inChild = inPrivateTemporary;
  bool waited = false;
  run.whileRunning = [&reader, &waited](const Running& running) {
    EXPECT_TRUE(waitForText(running, "Publish: Writing"));
    // The run is then at its backup, which waits for this reader: it is
    // still running when the reader ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    siginfo_t info{};
    waited = waitid(P_PID, id_t(running.pid), &info,
                    WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  };
  const Outcome published = runProgram(run);
  sqlite3_close(reader);
  EXPECT_TRUE(waited);
  EXPECT_EQ(published.status, 0) << published.out << published.err;
  EXPECT_EQ(pageQuery(published.folder, countQuery), "200\n");
}

// --- Killed midway ---------------------------------------------------------

// The pages' copy of an earlier night (100 rows), made once, as bytes.
const std::string& earlierCopy() {
  static const std::string bytes = [] {
    const std::string folder = publishedNight();
    return folder.empty() ? std::string() : fileBytes(fs::path(folder) / web);
  }();
  return bytes;
}

// A /p of the reference catalogue over the earlier copy, with the kill
// shim preloaded; killed at write `at` (0: none).
Outcome killedPublish(long at, const fs::path& countFile) {
  Invocation run{{"/p", web}};
  run.prepare = [](const std::string& folder) {
    catalogueAndWebFolder(folder);
    std::ofstream(fs::path(folder) / web, std::ios::binary) << earlierCopy();
    privateTemporary(folder);
  };
  const std::string count = countFile.string();
  run.inChild = [at, count] {
    return inPrivateTemporary() &&
           setenv("FILESHELF_KILL_WRITE_AT", std::to_string(at).c_str(), 1) ==
               0 &&
           setenv("FILESHELF_WRITE_COUNT", count.c_str(), 1) == 0 &&
           setenv("LD_PRELOAD", FILESHELF_KILLWRITE, 1) == 0;
  };
  return runProgram(run);
}

TEST(PublishKilled, AtWritesSpreadOverThePublish) {
  SKIP_UNLESS_NATIVE("a kill shim preloaded into the program");
  ASSERT_FALSE(earlierCopy().empty());
  const fs::path countFile =
      fs::temp_directory_path() /
      ("fileshelf-publish-writes-" + std::to_string(getpid()));
  const Outcome whole = killedPublish(0, countFile);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const long total = std::atol(fileBytes(countFile).c_str());
  fs::remove(countFile);
  ASSERT_GT(total, 20);
  const std::string newCount = std::to_string(bigTotal) + "\n";
  // Every write of the last hundred (the backup's journal and the copy's
  // own pages), and forty more spread over what comes before (the
  // private copy).
  std::set<long> points;
  for (long at = std::max(1L, total - 100); at <= total; ++at)
    points.insert(at);
  for (long step = 1; step <= 40; ++step) points.insert(total * step / 41);
  int hotJournals = 0, oldSeen = 0, leftBehind = 0;
  for (const long at : points) {
    if (at < 1) continue;
    const Outcome got = killedPublish(at, countFile);
    ASSERT_EQ(got.status, 128 + SIGKILL) << "write " << at << "\n" << got.out;
    // A page that may only read sees the old copy, or, where the kill
    // left a hot journal (the copy may be half written), gets an error
    // until a writer rolls the journal back.
    const bool journal =
        fs::exists(fs::path(got.folder) / "web/fileshelf.db-journal");
    const std::string readOnly = queryDatabase(got.folder + "/web", countQuery);
    if (readOnly != "100\n") {
      ++hotJournals;
      EXPECT_EQ(readOnly, "<error: attempt to write a readonly database>")
          << "write " << at;
      EXPECT_TRUE(journal) << "write " << at;
    }
    const std::string seen = pageQuery(got.folder, countQuery);
    EXPECT_TRUE(seen == "100\n" || seen == newCount)
        << "write " << at << ": " << seen;
    if (seen == "100\n") ++oldSeen;
    EXPECT_EQ(pageQuery(got.folder, "pragma integrity_check"), "ok\n")
        << "write " << at;
    // The next /p publishes the new copy over whatever the kill left, and
    // removes the killed run's private folder: no copy, journal or
    // password of it stays in the temporary folder.
    const fs::path temporary = fs::path(got.folder).parent_path() / "private";
    if (!fs::is_empty(temporary)) ++leftBehind;
    Invocation again{{"/p", web}};
    again.folder = got.folder;
    again.inChild = inPrivateTemporary;
    const Outcome next = runProgram(again);
    EXPECT_EQ(next.status, 0) << "write " << at << "\n" << next.out;
    EXPECT_EQ(pageQuery(got.folder, countQuery), newCount) << "write " << at;
    EXPECT_TRUE(fs::is_empty(temporary)) << "write " << at;
  }
  EXPECT_GT(hotJournals, 0);
  EXPECT_GT(oldSeen, 0);
  // Nearly every kill left its private folder.
  EXPECT_GT(leftBehind, int(points.size()) / 2);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A full disk under the private copy: the SQL error, a line that names
// the copy, the pages' copy as it was, and no private copy left.
TEST(PublishDiskFull, UnderThePrivateCopy) {
  SKIP_UNLESS_NATIVE("a file size limit on the program");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  const std::string before = fileBytes(fs::path(folder) / web);
  Invocation run{{"/p", web}};
  run.folder = folder;
  run.prepare = privateTemporary;
  run.inChild = [] { return inPrivateTemporary() && limitFileSize(8192); };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "SQL error: disk I/O error\n");
  const std::string copyLine = "Error: Can't copy fileshelf.db into " + folder +
                               "/../private/fileshelf-private-";
  const size_t at = got.out.find(copyLine);
  ASSERT_NE(at, std::string::npos) << got.out;
  EXPECT_NE(got.out.find(": File too large\n", at), std::string::npos)
      << got.out;
  EXPECT_EQ(fileBytes(fs::path(folder) / web), before);
  EXPECT_TRUE(fs::is_empty(fs::path(folder).parent_path() / "private"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// --- The temporary folder: other accounts, leftovers, runs at once --------

constexpr uid_t otherAccount = 65534;

// A temporary folder shared as /tmp is: open to every account, sticky, and
// of a name of its own for each test and test process.
fs::path sharedTemporary(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() /
      ("fileshelf-shared-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  return folder;
}

// /p of the folder's catalogue to web/fileshelf.db, with `temporary` as
// its temporary folder.
Invocation publishInto(const std::string& folder, const fs::path& temporary,
                       const char* wait = "30") {
  Invocation run = publishRun(folder, wait);
  run.prepare = {};
  const std::string named = temporary.string();
  run.inChild = [named] { return setenv("TMPDIR", named.c_str(), 1) == 0; };
  return run;
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The private folders in `temporary`.
std::vector<fs::path> privateFoldersIn(const fs::path& temporary) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(temporary))
    if (entry.path().filename().string().rfind("fileshelf-private-", 0) == 0)
      found.push_back(entry.path());
  return found;
}

// A read transaction on the folder's pages' copy, which holds a /p at its
// backup, its private folder in place, until it ends.
struct HeldRead {
  sqlite3* db = nullptr;
  explicit HeldRead(const std::string& folder) {
    if (sqlite3_open_v2((folder + "/" + web).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM files;", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      ADD_FAILURE() << "the read could not begin";
  }
  void end() {
    if (!db) return;
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    db = nullptr;
  }
  ~HeldRead() { end(); }
};

// A private folder's name as a run makes it, with `digit` for each of its
// 32 hexadecimal digits.
std::string privateName(char digit) {
  return "fileshelf-private-" + std::string(32, digit);
}

// What a killed run leaves: its folder with the mark, the lock file (no
// one holds it), the copy and its journal, or less.
void killedRunFolder(const fs::path& folder, bool lock, bool copy,
                     const std::string& bytes) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  std::ofstream(folder / "mark");
  if (lock) std::ofstream(folder / "lock");
  if (copy) {
    std::ofstream(folder / "fileshelf.db", std::ios::binary) << bytes;
    std::ofstream(folder / "fileshelf.db-journal", std::ios::binary) << bytes;
  }
}

// The next /p removes what killed runs of the account left, and only
// that: no running run's folder, nothing unmarked, nothing through a link,
// nothing of another account's.
TEST(PublishLeftovers, KilledRunsGoAndNothingElse) {
  SKIP_UNLESS_NATIVE("a temporary folder that the test lays out");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  const fs::path temporary = sharedTemporary("leftovers");
  const fs::path outside = fs::path(folder).parent_path() / "outside";
  const std::string bytes = fileBytes(fs::path(folder) / "fileshelf.db");
  // Gone: earlier versions' private copies with their journals, and the
  // folders of killed runs (the lock file stays on POSIX, goes with its
  // holder on Windows; a kill before the copy leaves none).
  for (const char* name :
       {"fileshelf-publish-2140-91231-1",
        "fileshelf-publish-2140-91231-1-journal", "fileshelf-publish-Ab12Cd"})
    std::ofstream(temporary / name, std::ios::binary) << bytes;
  killedRunFolder(temporary / privateName('1'), true, true, bytes);
  killedRunFolder(temporary / privateName('2'), false, true, bytes);
  killedRunFolder(temporary / privateName('3'), true, false, bytes);
  // Kept: a running run's folder, its lock held.
  const fs::path running = temporary / privateName('4');
  killedRunFolder(running, false, true, bytes);
  const int held = open((running / "lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Kept: a folder not yet marked (a run between making and marking it).
  fs::create_directories(temporary / privateName('5'));
  std::ofstream(temporary / privateName('5') / "lock");
  // Kept: links by the names of a killed run's folder and of an old copy,
  // and what they lead to; a folder by an old copy's name; other files.
  killedRunFolder(outside / "marked", true, true, bytes);
  std::ofstream(outside / "file.db", std::ios::binary) << bytes;
  fs::create_directory_symlink(outside / "marked",
                               temporary / privateName('6'));
  fs::create_symlink(outside / "file.db", temporary / "fileshelf-publish-link");
  fs::create_directories(temporary / "fileshelf-publish-folder");
  std::ofstream(temporary / "other.db") << "other";
  std::ofstream(temporary / "fileshelf-publishing") << "other";
  // Kept: another account's old copy, and another account's folder that
  // looks like a killed run's.
  std::ofstream(temporary / "fileshelf-publish-theirs") << bytes;
  ASSERT_EQ(chown((temporary / "fileshelf-publish-theirs").c_str(),
                  otherAccount, otherAccount),
            0);
  killedRunFolder(temporary / privateName('7'), true, true, bytes);
  for (const auto& entry :
       fs::recursive_directory_iterator(temporary / privateName('7')))
    ASSERT_EQ(chown(entry.path().c_str(), otherAccount, otherAccount), 0);
  ASSERT_EQ(
      chown((temporary / privateName('7')).c_str(), otherAccount, otherAccount),
      0);

  // Kept: folders of the account's, private as a run makes them, whose
  // mark is not the account's own regular file: a link to one, or
  // another account's file.
  killedRunFolder(temporary / privateName('8'), true, true, bytes);
  fs::remove(temporary / privateName('8') / "mark");
  fs::create_symlink(outside / "file.db",
                     temporary / privateName('8') / "mark");
  killedRunFolder(temporary / privateName('9'), true, true, bytes);
  ASSERT_EQ(chown((temporary / privateName('9') / "mark").c_str(), otherAccount,
                  otherAccount),
            0);

  const Outcome got = runProgram(publishInto(folder, temporary));
  close(held);
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(
      namesIn(temporary),
      (std::vector<std::string>{
          privateName('4'), privateName('5'), privateName('6'),
          privateName('7'), privateName('8'), privateName('9'),
          "fileshelf-publish-folder", "fileshelf-publish-link",
          "fileshelf-publish-theirs", "fileshelf-publishing", "other.db"}));
  EXPECT_EQ(namesIn(running),
            (std::vector<std::string>{"fileshelf.db", "fileshelf.db-journal",
                                      "lock", "mark"}));
  for (const char digit : {'7', '8', '9'})
    EXPECT_EQ(namesIn(temporary / privateName(digit)),
              (std::vector<std::string>{"fileshelf.db", "fileshelf.db-journal",
                                        "lock", "mark"}))
        << digit;
  EXPECT_EQ(namesIn(outside / "marked"),
            (std::vector<std::string>{"fileshelf.db", "fileshelf.db-journal",
                                      "lock", "mark"}));
  EXPECT_EQ(fileBytes(outside / "file.db"), bytes);
  fs::remove_all(temporary);
}

// The temporary folder that the program under test takes: natively a
// shared one of the test's own, given as TMPDIR; under Wine its prefix's
// (C:\users\NAME\Temp), which Wine takes from no variable. Empty where
// the prefix is not known.
fs::path programTemporary(const std::string& name) {
  if (!otherBuild()) return sharedTemporary(name);
  const char* prefixes = std::getenv("FILESHELF_WINE_PREFIXES");
  const char* bits = std::getenv("FILESHELF_WINE_BITS");
  const passwd* user = getpwuid(geteuid());
  if (!prefixes || !bits || !user) return fs::path();
  return fs::path(prefixes) / ("win" + std::string(bits)) / "drive_c" /
         "users" / user->pw_name / "Temp";
}

// The sweep goes through no link at any depth, removes a leftover's
// read-only files too, and leaves alone a folder of the account's that is
// not private as a run makes it (another account that may move it, as a
// folder shared with the web server's account is, renamed it into the
// temporary folder and marked it). Under Wine a Unix link shows as a
// reparse point, which is all it can make.
TEST(PublishLeftovers, NoLinkFollowedNothingMovedInReadOnlyFilesGo) {
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  const fs::path temporary = programTemporary("sweep");
  if (temporary.empty()) GTEST_SKIP() << "the Wine prefix is not known";
  fs::create_directories(temporary);
  const fs::path outside = fs::path(folder).parent_path() / "outside";
  // Names of this process's own: the Wine prefix's folder is shared by the
  // suite's runs.
  const std::string stem =
      "fileshelf-private-" + std::to_string(getpid()) + "-";
  const auto filled = [](const fs::path& at, mode_t mode) {
    fs::create_directories(at / "deeper");
    std::ofstream(at / "mark");
    std::ofstream(at / "kept.db") << "kept";
    std::ofstream(at / "deeper" / "kept.db") << "kept";
    chmod(at.c_str(), mode);
  };
  // A link named as a run's folder, to a folder of the account's that
  // looks like a killed run's; and a killed run's folder holding a link to
  // another.
  filled(outside / "linked", 0700);
  fs::create_directory_symlink(outside / "linked", temporary / (stem + "a"));
  filled(outside / "inner", 0700);
  killedRunFolder(temporary / (stem + "b"), false, false, "");
  fs::create_directory_symlink(outside / "inner",
                               temporary / (stem + "b") / "inner");
  // A killed run's folder with a read-only file, and a subfolder of mode
  // 0500 with a file in it.
  killedRunFolder(temporary / (stem + "c"), false, false, "");
  std::ofstream(temporary / (stem + "c") / "read-only.db") << "ro";
  chmod((temporary / (stem + "c") / "read-only.db").c_str(), 0444);
  fs::create_directories(temporary / (stem + "c") / "closed");
  std::ofstream(temporary / (stem + "c") / "closed" / "in.db") << "in";
  chmod((temporary / (stem + "c") / "closed").c_str(), 0500);
  // The account's shared folder, moved in and marked.
  const fs::path shared = outside / "shared";
  filled(shared, 0777);
  chmod((shared / "deeper").c_str(), 0755);
  fs::rename(shared, temporary / (stem + "d"));

  const Outcome got = runProgram(publishInto(folder, temporary));
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(got.err, "");
  for (const fs::path& kept :
       {outside / "linked", outside / "inner", temporary / (stem + "d")}) {
    if (!fs::is_directory(kept)) {
      ADD_FAILURE() << kept << " was removed";
      continue;
    }
    EXPECT_EQ(namesIn(kept),
              (std::vector<std::string>{"deeper", "kept.db", "mark"}))
        << kept;
    EXPECT_EQ(fileBytes(kept / "deeper" / "kept.db"), "kept") << kept;
  }
  EXPECT_TRUE(fs::is_symlink(temporary / (stem + "a")));
  EXPECT_FALSE(fs::exists(temporary / (stem + "c")));
  // Wine cannot remove a Unix link, which keeps the folder that holds it.
  if (!otherBuild()) {
    EXPECT_FALSE(fs::exists(temporary / (stem + "b")));
  }
  std::error_code ignored;
  chmod((temporary / (stem + "c") / "closed").c_str(), 0700);
  for (const char* last : {"a", "b", "c", "d"})
    fs::remove_all(temporary / (stem + last), ignored);
  if (!otherBuild()) fs::remove_all(temporary, ignored);
}

// Two /p at once that share the temporary folder: neither removes the
// other's work. One waits at its backup for a reader while the other
// runs whole and looks for leftovers; then pairs started together.
TEST(PublishLeftovers, TwoRunsAtOnceBothEndZero) {
  SKIP_UNLESS_NATIVE("a temporary folder that the test shares");
  const std::string first = publishedNight(), second = publishedNight();
  ASSERT_FALSE(first.empty() || second.empty());
  const fs::path temporary = sharedTemporary("two");
  {
    HeldRead read(first);
    Invocation waiting = publishInto(first, temporary);
    Outcome other;
    std::vector<fs::path> during;
    waiting.whileRunning = [&](const Running& running) {
      EXPECT_TRUE(waitForText(running, "Publish: Writing"));
      other = runProgram(publishInto(second, temporary));
      during = privateFoldersIn(temporary);
      read.end();
    };
    const Outcome waited = runProgram(waiting);
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_EQ(during.size(), 1u);
    EXPECT_EQ(waited.status, 0) << waited.out << waited.err;
  }
  for (int round = 0; round < 20; ++round) {
    Invocation one = publishInto(first, temporary);
    Outcome other;
    one.whileRunning = [&](const Running&) {
      other = runProgram(publishInto(second, temporary));
    };
    const Outcome got = runProgram(one);
    EXPECT_EQ(got.status, 0) << "round " << round << "\n" << got.out;
    EXPECT_EQ(other.status, 0) << "round " << round << "\n" << other.out;
  }
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(pageQuery(first, "pragma integrity_check"), "ok\n");
  EXPECT_EQ(pageQuery(second, "pragma integrity_check"), "ok\n");
  fs::remove_all(temporary);
}

// A journal that SQLite would roll back into a database of one row: a
// transaction over it killed after its journal reached the disk. Returns
// the journal's bytes.
std::string hotJournal(const fs::path& folder) {
  const std::string database = (folder / "planted.db").string();
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db,
               FILES_TABLE_SQL
               "INSERT INTO files (filename, description, password) VALUES "
               "('X.ZIP', '<script>alert(document.cookie)</script>', '');"
               "CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 "
               "UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO "
               "filler SELECT randomblob(1000) FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    sqlite3* writer = nullptr;
    sqlite3_open(database.c_str(), &writer);
    sqlite3_exec(writer,
                 "PRAGMA cache_size = 1; BEGIN; UPDATE filler SET x = "
                 "randomblob(1000);",
                 nullptr, nullptr, nullptr);
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return fileBytes(database + "-journal");
}

// Another account of the host, beside a /p of the job's account: as soon
// as the private folder appears it tries to list it, to place a hot
// journal and an empty one that anyone may write beside the copy, and to
// read every file it can reach in the temporary folder. It can do none of
// it but the last, and finds no live password: the pages get the live
// rows.
TEST(PublishOtherAccounts, CanNeitherFeedNorReadTheCopy) {
  SKIP_UNLESS_NATIVE("another account of the test's own");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  changeCatalogue(folder,
                  "UPDATE files SET password = 'live-' || fileid || '-pw';");
  const std::string liveRows =
      queryDatabase(folder, "select fileid, filename, password from files");
  const fs::path temporary = sharedTemporary("accounts");
  const fs::path attacker = fs::path(folder).parent_path() / "attacker";
  fs::create_directories(attacker);
  const std::string journal = hotJournal(attacker);
  ASSERT_GT(journal.size(), 512u);
  const fs::path log = attacker / "attack.log";
  for (int round = 0; round < 5; ++round) {
    fflush(nullptr);
    const pid_t spy = fork();
    if (spy == 0) {
      FILE* out = fopen(log.c_str(), "w");
      if (!out || setgroups(0, nullptr) != 0 || setgid(otherAccount) != 0 ||
          setuid(otherAccount) != 0)
        _exit(2);
      // As soon as the folder appears; the run waits at its backup until
      // this ends, so the folder stays while it is tried.
      std::vector<fs::path> found;
      const auto giveUp =
          std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (found.empty() && std::chrono::steady_clock::now() < giveUp)
        found = privateFoldersIn(temporary);
      if (found.empty()) {
        fprintf(out, "no private folder\n");
        _exit(0);
      }
      const fs::path target = found[0];
      const struct {
        const char* name;
        const std::string* bytes;
      } plants[] = {{"fileshelf.db-journal", &journal},
                    {"empty-journal", nullptr}};
      for (const auto& plant : plants) {
        const int file = open((target / plant.name).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (file < 0) {
          fprintf(out, "%s: %s\n", plant.name, strerror(errno));
          continue;
        }
        fprintf(out, "%s: planted\n", plant.name);
        if (plant.bytes &&
            write(file, plant.bytes->data(), plant.bytes->size()) < 0)
          fprintf(out, "%s: not written\n", plant.name);
        fchmod(file, 0666);
        close(file);
      }
      std::error_code error;
      fs::directory_iterator listing(target, error);
      fprintf(out, "list: %s\n", error ? error.message().c_str() : "listed");
      // Every file it can read, while the run waits.
      for (int look = 0; look < 50; ++look) {
        for (const auto& entry : fs::recursive_directory_iterator(
                 temporary, fs::directory_options::skip_permission_denied,
                 error)) {
          if (!entry.is_regular_file(error)) continue;
          std::ifstream in(entry.path(), std::ios::binary);
          const std::string bytes{std::istreambuf_iterator<char>(in), {}};
          if (bytes.find("live-") != std::string::npos)
            fprintf(out, "password in %s\n", entry.path().c_str());
        }
        usleep(2000);
      }
      fclose(out);
      _exit(0);
    }
    HeldRead read(folder);
    Invocation run = publishInto(folder, temporary);
    run.whileRunning = [&](const Running& running) {
      EXPECT_TRUE(waitForText(running, "Publish: Writing"));
      int status = 0;
      waitpid(spy, &status, 0);
      read.end();
    };
    const Outcome got = runProgram(run);
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_EQ(fileBytes(log),
              "fileshelf.db-journal: Permission denied\n"
              "empty-journal: Permission denied\n"
              "list: Permission denied\n")
        << "round " << round;
    EXPECT_EQ(pageQuery(folder, "select fileid, filename, password from files"),
              liveRows)
        << "round " << round;
    EXPECT_TRUE(fs::is_empty(temporary)) << "round " << round;
  }
  fs::remove_all(temporary);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The run as another user, with `temporary` as its temporary folder.
void asNobodyIn(Invocation& run, const fs::path& temporary) {
  run.prepare = [](const std::string& folder) {
    hundredRows(folder);
    fs::copy_file(fs::path(folder) / "fileshelf.db", fs::path(folder) / web);
    openPathToFolder(folder);
    for (const char* name : {"", "/fileshelf.db", "/web", "/web/fileshelf.db"})
      giveToNobody(folder + name);
  };
  runAsNobody(run);
  const std::function<bool()> becomeNobody = run.inChild;
  const std::string named = temporary.string();
  run.inChild = [becomeNobody, named] {
    return setenv("TMPDIR", named.c_str(), 1) == 0 && becomeNobody();
  };
}

// A temporary folder in which the account may not make its private
// folder: one line names it with the system's reason, status 1, and the
// pages' copy is as it was.
TEST(PublishPrivateFolder, ThatCannotBeMadeFailsTheRun) {
  SKIP_UNLESS_NATIVE("runs as another user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const fs::path temporary = sharedTemporary("unwritable");
  fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec |
                                 fs::perms::others_read |
                                 fs::perms::others_exec);
  Invocation run{{"/p", web}};
  asNobodyIn(run, temporary);
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out,
            banner() +
                steps("Publish: Copying fileshelf.db into a private copy\n"
                      "Error: Can't make a private folder in " +
                      temporary.string() + "/: Permission denied\n"));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(fileBytes(fs::path(got.folder) / web),
            fileBytes(fs::path(got.folder) / "fileshelf.db"));
  EXPECT_TRUE(fs::is_empty(temporary));
  fs::remove_all(temporary);
}

// A publish.sql beside the program that the account cannot examine (it
// lies behind a folder that the account may not search) is no publish.sql
// to skip: the run ends with the system's reason, and nothing is
// published.
TEST(PublishScript, ThatCannotBeExaminedFailsTheRun) {
  SKIP_UNLESS_NATIVE("runs as another user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const fs::path temporary = sharedTemporary("unexamined");
  std::string pattern =
      (fs::temp_directory_path() / "fileshelf-script-XXXXXX").string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  const fs::path program = pattern;
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  fs::copy_file(nativeProgram(), program / "fileshelf");
  fs::copy_file(builtLibrary(), program / libraryName());
  fs::create_directory(program / "hidden");
  ASSERT_EQ(chmod((program / "hidden").c_str(), 0700), 0);
  std::ofstream(program / "hidden" / "publish.sql") << "delete from files;";
  fs::create_symlink(program / "hidden" / "publish.sql",
                     program / "publish.sql");
  Invocation run{{"/p", web}};
  asNobodyIn(run, temporary);
  run.program = (program / "fileshelf").string();
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out,
            banner() +
                steps("Publish: Copying fileshelf.db into a private copy\n"
                      "Error: Can't read " +
                      (program / "publish.sql").string() +
                      ": Permission denied\n"));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(fileBytes(fs::path(got.folder) / web),
            fileBytes(fs::path(got.folder) / "fileshelf.db"));
  EXPECT_TRUE(fs::is_empty(temporary));
  fs::remove_all(temporary);
  fs::remove_all(program);
}

// A private folder that cannot be removed at the end (something of
// another account's was put in it) fails the run: the line names the
// folder and what stayed, there is no Done line, and the status is 1,
// though the pages' copy was written.
TEST(PublishPrivateFolder, ThatCannotBeRemovedFailsTheRun) {
  SKIP_UNLESS_NATIVE("runs as another user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const fs::path temporary = sharedTemporary("unremovable");
  Invocation run{{"/p", web}};
  asNobodyIn(run, temporary);
  std::string privateFolder;
  run.whileRunning = [&](const Running& running) {
    HeldRead read(running.folder);
    EXPECT_TRUE(waitForText(running, "Publish: Writing"));
    const std::vector<fs::path> found = privateFoldersIn(temporary);
    ASSERT_EQ(found.size(), 1u);
    privateFolder = found[0].string() + "/";
    fs::create_directories(found[0] / "sub");
    std::ofstream(found[0] / "sub" / "held.db") << "held";
  };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out,
            banner() +
                steps("Publish: Copying fileshelf.db into a private copy\n"
                      "Publish: Writing web/fileshelf.db, waiting up to 30 "
                      "seconds for its readers\n"
                      "Error: Can't remove the private folder " +
                      privateFolder + ": " + privateFolder +
                      "sub/held.db: Permission denied\n"));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(pageQuery(got.folder, countQuery), "100\n");
  // Only what could not go stayed, with the mark for the next run.
  EXPECT_EQ(namesIn(privateFolder), (std::vector<std::string>{"mark", "sub"}));
  fs::remove_all(temporary);
}

}  // namespace
}  // namespace e2e
