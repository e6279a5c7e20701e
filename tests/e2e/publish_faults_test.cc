// /p while pages read the copy it writes, and /p killed midway: a page
// that keeps its connection sees each new night at its next read and
// never an error while its busy timeout outlasts the wait; a reader that
// holds the copy past the wait leaves it whole and the run failed; a kill
// at any write leaves the old copy or the new one, whole.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// A folder whose catalogue of 100 rows has been published to
// web/fileshelf.db; "" when that publish failed.
std::string publishedNight() {
  Invocation first{{"/p", web}};
  first.prepare = hundredRows;
  const Outcome got = runProgram(first);
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  return got.status == 0 ? got.folder : std::string();
}

// /p of the folder's catalogue to web/fileshelf.db, with `wait`.
Invocation publishRun(const std::string& folder, const char* wait = "30") {
  Invocation run{{"/p", web, wait}};
  run.folder = folder;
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
      fprintf(out, "%s\n", error ? (std::string("error: ") + error).c_str()
                                 : seen.c_str());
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
  ASSERT_TRUE(waitForText(Running{page.pid, folder, page.log.string(), ""},
                          "100\n"));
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

// A reader that holds a read transaction on the copy past the wait: the
// run fails, the line names the copy and the wait, and the copy is the
// old one, whole, with no journal left.
TEST(PublishWhilePagesRead, ReaderPastTheWait) {
  SKIP_UNLESS_NATIVE("a reader of the test's own");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  changeCatalogue(folder, "INSERT INTO files (area, filename) SELECT area, "
                          "filename FROM files;");
  const std::string before = fileBytes(fs::path(folder) / web);

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder + "/" + web).c_str(), &reader,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const Outcome held = runProgram(publishRun(folder, "1"));
  const double waited = std::chrono::duration<double>(
                            std::chrono::steady_clock::now() - start)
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

// A read under way finishes first: the publish waits for it, then writes.
TEST(PublishWhilePagesRead, ReaderWithinTheWait) {
  SKIP_UNLESS_NATIVE("a reader of the test's own");
  const std::string folder = publishedNight();
  ASSERT_FALSE(folder.empty());
  changeCatalogue(folder, "INSERT INTO files (area, filename) SELECT area, "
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
    if (sqlite3_open_v2((folder + "/" + web).c_str(), &reader,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "the reader could not begin";
  };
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
    fs::create_directories(fs::path(folder).parent_path() / "private");
  };
  const std::string count = countFile.string();
  run.inChild = [at, count] {
    char here[4096];
    if (!getcwd(here, sizeof here)) return false;
    return setenv("TMPDIR", (std::string(here) + "/../private").c_str(), 1) ==
               0 &&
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
  int hotJournals = 0, oldSeen = 0;
  for (const long at : points) {
    if (at < 1) continue;
    const Outcome got = killedPublish(at, countFile);
    ASSERT_EQ(got.status, 128 + SIGKILL) << "write " << at << "\n" << got.out;
    // A page that may only read sees the old copy, or, where the kill
    // left a hot journal (the copy may be half written), gets an error
    // until a writer rolls the journal back.
    const bool journal =
        fs::exists(fs::path(got.folder) / "web/fileshelf.db-journal");
    const std::string readOnly =
        queryDatabase(got.folder + "/web", countQuery);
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
    // The next /p publishes the new copy over whatever the kill left.
    if (journal || at == total) {
      Invocation again{{"/p", web}};
      again.folder = got.folder;
      const Outcome next = runProgram(again);
      EXPECT_EQ(next.status, 0) << "write " << at << "\n" << next.out;
      EXPECT_EQ(pageQuery(got.folder, countQuery), newCount) << "write " << at;
    }
  }
  EXPECT_GT(hotJournals, 0);
  EXPECT_GT(oldSeen, 0);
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
  run.prepare = [](const std::string& work) {
    fs::create_directories(fs::path(work).parent_path() / "private");
  };
  run.inChild = [] {
    char here[4096];
    return getcwd(here, sizeof here) &&
           setenv("TMPDIR", (std::string(here) + "/../private").c_str(),
                  1) == 0 &&
           limitFileSize(8192);
  };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "SQL error: disk I/O error\n");
  const std::string copyLine = "Error: Can't copy fileshelf.db into " +
                               folder + "/../private/fileshelf-private-";
  const size_t at = got.out.find(copyLine);
  ASSERT_NE(at, std::string::npos) << got.out;
  EXPECT_NE(got.out.find(": File too large\n", at), std::string::npos)
      << got.out;
  EXPECT_EQ(fileBytes(fs::path(folder) / web), before);
  EXPECT_TRUE(fs::is_empty(fs::path(folder).parent_path() / "private"));
}

}  // namespace
}  // namespace e2e
