// Another process's locks on fileshelf.db in the middle of a run: an
// exclusive lock taken and let go during an export, kept until a sync
// ends, or taken between two statements of a sync. No busy handler is set,
// so a statement that meets the lock fails at once; no row of a file the
// server still has may be lost, and the next sync settles every mark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

// Holds fileshelf.db with an exclusive lock from this process, as another
// SQLite program would, and releases it when destroyed. It asks again and
// again until it has the lock: the program holds its own locks for each
// statement, and SQLite's busy handler, sleeping between tries, could miss
// every gap between them.
class LockHolder {
 public:
  explicit LockHolder(const std::string& folder) {
    const std::string path = folder + "/fileshelf.db";
    sqlite3_open(path.c_str(), &db_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE;", nullptr, nullptr,
                                  nullptr) == SQLITE_OK) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// Another process locks the database in the middle of an export and lets
// go again: the inserts meanwhile fail and are reported, the run goes on
// and every other record is in; a line sums the failures up, and the run
// ends with status 1.
TEST(MidRunFaults, LockDuringExport) {
  const Reference& all = reference();
  Invocation run{{"/e"}, FILES_TABLE_SQL, bigCatalogue()};
  bool locked = false, sawFailures = false;
  run.whileRunning = [&](const Running& running) {
    if (!waitForText(running, progressStart)) return;
    LockHolder lock(running.folder);
    locked = lock.held();
    sawFailures = waitForText(running, lockedLine, 3, true);
  };
  const Outcome got = runProgram(run);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(sawFailures);
  EXPECT_EQ(got.status, 1);
  const size_t failed = expectLockLines(got, 3);
  EXPECT_EQ(maskTiming(got.out),
            banner() + fullRun(bigTotal, 100,
                               unwrittenLine(failed, Unwritten::Export)));
  EXPECT_EQ(integrity(got.folder), "ok\n");
  // Whole rows in walk order; missing only the records reported failed
  // (while the holder waited for its turn, and while it held the lock).
  EXPECT_EQ(missingFrom(rowsOf(got.folder), all.rows), int(failed));
}

// How a sync of `total` files that may have met a lock ended, by what it
// printed after its progress marks: 0 at an update (the Close line), 1 at
// the sweep (its Delete line, then the Close line), 2 at its end (the
// report); -1 for anything else. `afterWalk` is set to the line between
// the marks and the sweep's Delete line (the count of the records that
// could not be written), "" for none.
int syncEnding(const Outcome& got, int total, std::string* afterWalk) {
  afterWalk->clear();
  const std::string head =
      banner() + openLine() + link + syncStart + progress(total, 0);
  if (got.out.compare(0, head.size(), head) != 0) return -1;
  std::string rest = maskTiming(got.out.substr(head.size()));
  while (rest.size() > 1 && rest[0] == '-' &&
         rest.find_first_not_of("0123456789", 1) > 1)
    rest.erase(0, rest.find_first_not_of("0123456789", 1));
  if (rest.compare(0, 8, "\nError: ") == 0) {
    *afterWalk = rest.substr(0, rest.find('\n', 1));
    rest.erase(0, afterWalk->size());
  }
  const std::string endings[3] = {closeLine(), sweep + std::string(closeLine()),
                                  sweep + std::string(report) + hangup +
                                      closeLine()};
  for (int ending = 0; ending < 3; ++ending)
    if (rest == endings[ending]) return ending;
  return -1;
}

// A sync that meets another process's lock ends in one of these ways, and
// in none of them is a row lost: at the first update that meets the lock
// (fatal), at the sweep when the lock lasts to it (fatal), or, when the
// lookups met it first, with every record reported and the sweep left out
// (a row of a delivered file may be among the marked ones), which a last
// line says. Each way ends with status 1.
void expectSyncThatMetALock(const Outcome& got) {
  std::string afterWalk;
  const int ending = syncEnding(got, bigTotal, &afterWalk);
  EXPECT_NE(ending, -1) << got.out;
  EXPECT_EQ(got.status, 1);
  const size_t failed = expectLockLines(got, 1);
  EXPECT_EQ(afterWalk,
            ending == 2 ? unwrittenLine(failed, Unwritten::SyncKept) : "");
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> distinct(std::vector<std::string> rows) {
  rows = sorted(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// After a sync that met a lock, every row of the export is there, and the
// next sync completes. With `idsKept` each row is under its old id.
// Otherwise a record whose lookup met the lock and whose insert did not
// gave its file a second row beside the old, still marked one: both are
// there until the next sync sweeps the old one, so the faulted run is held
// to holding every row at least once.
void expectNothingLostThenSync(const Outcome& got, bool idsKept) {
  const Reference& all = reference();
  const char* const ids = "select group_concat(fileid) from files";
  const std::string idsBefore = queryDatabase(all.folder, ids);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  if (idsKept) {
    EXPECT_EQ(queryDatabase(got.folder, ids), idsBefore);
    EXPECT_EQ(rowsOf(got.folder), all.rows);
  } else {
    EXPECT_EQ(distinct(rowsOf(got.folder)), sorted(all.rows));
  }

  const Outcome next = syncAgain(got.folder);
  EXPECT_EQ(queryDatabase(next.folder, "select sum(syncflag) from files"),
            "0\n");
  if (idsKept) {
    EXPECT_EQ(queryDatabase(next.folder, ids), idsBefore);
    EXPECT_EQ(rowsOf(next.folder), all.rows);
  } else {
    EXPECT_EQ(sorted(rowsOf(next.folder)), sorted(all.rows));
  }
}

// Another process locks the database in the middle of a sync, the way an
// SQLite program does, and keeps the lock until the sync has ended.
TEST(MidRunFaults, LockDuringSyncUntilItEnds) {
  Invocation run{{"/u"}, nullptr, bigCatalogue()};
  run.prepare = copyReferenceDatabase;
  bool locked = false;
  std::unique_ptr<LockHolder> lock;
  run.whileRunning = [&](const Running& running) {
    if (!waitForText(running, progressStart)) return;
    lock.reset(new LockHolder(running.folder));
    locked = lock->held();
  };
  const Outcome got = runProgram(run);
  lock.reset();
  ASSERT_TRUE(locked);
  expectSyncThatMetALock(got);
  expectNothingLostThenSync(got, true);
}

// SQLite's POSIX locks on fileshelf.db: the pending byte, the reserved byte
// and the shared range, in that order from 2^30.
constexpr off_t lockBytesStart = 0x40000000;
constexpr off_t lockBytesLength = 2 + 510;

// Takes SQLite's exclusive lock on fileshelf.db at a moment when the
// program holds none, that is between two of its statements, so that the
// next lookup meets it; lets go when destroyed. With `wait` false it takes
// the lock only if the program holds none right now.
class IdleMomentLock {
 public:
  explicit IdleMomentLock(const std::string& folder, bool wait = true) {
    fd_ = open((folder + "/fileshelf.db").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBytesStart;
    lock.l_len = lockBytesLength;
    held_ = fd_ >= 0 && fcntl(fd_, wait ? F_SETLKW : F_SETLK, &lock) == 0;
  }
  ~IdleMomentLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Another process locks the database between two statements of a sync and
// lets go before the walk ends: the lookups and inserts meanwhile fail, and
// the rows of those files, still marked, must not be swept.
TEST(MidRunFaults, LockBetweenStatementsOfSync) {
  SKIP_UNLESS_NATIVE("the POSIX lock bytes of SQLite's own files");
  Invocation run{{"/u"}, nullptr, bigCatalogue()};
  run.prepare = copyReferenceDatabase;
  bool locked = false;
  run.whileRunning = [&](const Running& running) {
    if (!waitForText(running, progressStart)) return;
    IdleMomentLock lock(running.folder);
    locked = lock.held();
    waitForText(running, lockedLine, 3, true);
  };
  const Outcome got = runProgram(run);
  ASSERT_TRUE(locked);
  expectSyncThatMetALock(got);
  expectNothingLostThenSync(got, false);
}

// The program's standard output through a pipe that the test reads and
// copies into the run's file, so that the test can hold the program at one
// of its writes: with the pipe filled to the brim, the next write waits
// until the test reads on. The program writes a progress mark before each
// record's statements and holds no lock of the database while it waits
// there. The pipe is made before the program is started; its two ends
// close in every program that the test starts (O_CLOEXEC).
class HeldOutput {
 public:
  HeldOutput() {
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~HeldOutput() {
    for (int& end : ends_)
      if (end >= 0) close(end);
  }
  bool made() const { return ends_[0] >= 0; }
  // In the program's process: standard output into the pipe.
  bool intoPipe() const { return dup2(ends_[1], 1) == 1; }

  // In the test process while the program runs: copies what the program
  // writes into `outPath` until `text` has come, then fills the pipe, so
  // that the program's next write waits. Returns whether the text came.
  bool copyUntilThenHold(const std::string& outPath, const std::string& text) {
    // The child may not have made the file yet; the same file either way.
    out_ = open(outPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    // This process holds a write end too, so a program that ended without
    // the text gives no end of file: a long silence ends the wait instead.
    while (seen_.find(text) == std::string::npos)
      if (!copySome(120)) return false;
    // A write end of its own that does not wait: the program's shares its
    // flags with the end this process holds.
    const int end = open(("/proc/self/fd/" + std::to_string(ends_[1])).c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (end < 0) return false;
    fill(end, 4096);  // whole pages, then the rest of the last one
    fill(end, 1);
    close(end);
    return true;
  }
  // What the program had written when it was held: its next write waited.
  const std::string& heldAfter() const { return heldAfter_; }
  // Lets the program write on: reads the filler out of the pipe.
  void release() {
    close(ends_[1]);
    ends_[1] = -1;
    while (filler_ > 0 && copySome()) {
    }
  }
  // Copies the rest of what the program writes, until it ends. This
  // process's own write end is closed first (when release() has not), so
  // that the read ends with the program, held or not.
  void copyToEnd() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
    while (copySome()) {
    }
    close(out_);
  }

 private:
  // Writes NUL bytes, `chunk` at a time, until the pipe takes no more.
  void fill(int end, size_t chunk) {
    const std::string zeros(chunk, '\0');
    for (ssize_t wrote; (wrote = write(end, zeros.data(), chunk)) > 0;)
      filler_ += size_t(wrote);
  }
  // Reads once: the filler (NUL bytes, which the program never writes) is
  // dropped, the program's bytes are copied. False at the end of the
  // program's output, or when `seconds` (if above 0) pass with nothing to
  // read.
  bool copySome(int seconds = 0) {
    if (seconds > 0) {
      pollfd ready = {ends_[0], POLLIN, 0};
      if (poll(&ready, 1, seconds * 1000) <= 0) return false;
    }
    char buffer[4096];
    const ssize_t got = read(ends_[0], buffer, sizeof buffer);
    if (got <= 0) return false;
    std::string bytes(buffer, size_t(got));
    const size_t lastFill = bytes.rfind('\0');
    if (filler_ > 0 && lastFill != std::string::npos) {
      filler_ -= std::min<size_t>(filler_,
                                  std::count(bytes.begin(), bytes.end(), '\0'));
      // The program's bytes before the filler's end were written before
      // the hold; those after it, after.
      if (filler_ == 0)
        heldAfter_ = seen_ + withoutFill(bytes.substr(0, lastFill));
    }
    bytes = withoutFill(bytes);
    seen_ += bytes;
    return write(out_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  static std::string withoutFill(std::string bytes) {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return bytes;
  }

  int ends_[2] = {-1, -1};
  int out_ = -1;
  size_t filler_ = 0;
  std::string seen_;
  std::string heldAfter_;
};

// Whether the process sleeps in a write to a full pipe: the kernel's
// function for that is pipe_write, or anon_pipe_write in newer kernels.
bool waitsInPipeWrite(int pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string function;
  std::getline(wchan, function);
  const std::string name = "pipe_write";
  return function.size() >= name.size() &&
         function.compare(function.size() - name.size(), name.size(), name) ==
             0;
}

// Holds the program at its first progress mark after `mark`: copies its
// output until `mark` has come, fills the pipe, and waits until the
// program sleeps in the write of its next mark. It has then ended the
// statements of one record and begun none of the next, and holds no lock
// of the database until the test lets it write on. Returns whether it was
// held so.
bool holdAtNextMark(HeldOutput& output, const Running& running,
                    const std::string& mark) {
  if (!output.copyUntilThenHold(running.outPath, mark)) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waitsInPipeWrite(running.pid))
    if (std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    else
      return false;
  return true;
}

// Another process takes the database at one record of a sync, between the
// insert of the record before and the lookup of its own, and lets go as
// soon as the record's failure is reported. That record could be neither
// looked up nor written, so the row of the file that is gone is kept, and
// a line after the walk says so; the run ends with status 1, and the next
// sync settles it. The program is held at the progress mark of a record in the
// second half of the walk, never after the last one, where the lock would
// meet the sweep instead; each insert is made slow by a trigger, so that
// the walk is still on its way when the test holds it.
TEST(MidRunFaults, LockAtOneRecordKeepsTheSweepBack) {
  SKIP_UNLESS_NATIVE("the POSIX lock bytes of SQLite's own files");
  constexpr int total = 20;  // a progress mark at every record
  const std::string catalogue =
      "{\"generate\": {\"count\": " + std::to_string(total) + "}}";
  Invocation run{{"/u"}};
  run.setupSql = FILES_TABLE_SQL
      "INSERT INTO files (area,filename,description) VALUES "
      "(9,'GONE.ZIP','no longer on the server');"
      "CREATE TRIGGER slowInsert AFTER INSERT ON files BEGIN "
      "SELECT count(*) FROM (WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
      "SELECT x + 1 FROM n WHERE x < 300000) SELECT x FROM n); END;";
  run.catalogue = catalogue;
  HeldOutput output;
  ASSERT_TRUE(output.made());
  run.inChild = [&output] { return output.intoPipe(); };
  bool held = false, locked = false, reported = false;
  run.whileRunning = [&](const Running& running) {
    held = holdAtNextMark(output, running, "-50");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (held) {
      IdleMomentLock lock(running.folder, false);
      locked = lock.held();
      output.release();
      std::error_code ignored;
      while (locked &&
             !(reported =
                   std::filesystem::file_size(running.errPath, ignored) > 0) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
    output.copyToEnd();
  };
  const Outcome got = runProgram(run);
  ASSERT_TRUE(held);
  ASSERT_TRUE(locked);
  ASSERT_TRUE(reported);
  // Held at a record that has records after it.
  EXPECT_NE(output.heldAfter().find("-50"), std::string::npos);
  EXPECT_EQ(output.heldAfter().find("-100"), std::string::npos)
      << output.heldAfter();
  EXPECT_EQ(got.status, 1);
  // Mostly one record; another may fail before the lock is let go.
  const size_t failed = expectLockLines(got, 1);
  EXPECT_EQ(maskTiming(got.out),
            banner() + syncRun(total, 100,
                               unwrittenLine(failed, Unwritten::SyncKept)));
  EXPECT_EQ(integrity(got.folder), "ok\n");
  EXPECT_EQ(queryDatabase(got.folder,
                          "select syncflag from files where filename = "
                          "'GONE.ZIP'"),
            "1\n");
  EXPECT_EQ(queryDatabase(got.folder, "select count(*) from files"),
            std::to_string(1 + total - failed) + "\n");

  const Outcome next = syncAgain(got.folder, catalogue, total);
  EXPECT_EQ(queryDatabase(next.folder,
                          "select count(*), count(distinct filename), "
                          "sum(syncflag), sum(filename = 'GONE.ZIP') "
                          "from files"),
            std::to_string(total) + "|" + std::to_string(total) + "|0|0\n");
}

// --- Readers during the nightly sync ---------------------------------------

// Web pages read fileshelf.db while /u runs. A reader's shared lock lets
// the sync's lookups through, but an update cannot commit while it lasts:
// with no busy handler the update fails, and the sync ends there. Nothing
// is lost: the rows not yet reached keep their marks for the next sync.
constexpr int readerTotal = 2000;

// A reader process: a read transaction over the table that lasts `holdMs`,
// then a pause of `pauseMs`, again and again until it is destroyed. A read
// that meets the sync's own lock is simply tried again next time.
class Reader {
 public:
  Reader(const std::string& folder, int holdMs, int pauseMs) {
    const std::string path = folder + "/fileshelf.db";
    if (pipe2(ready_, O_CLOEXEC) != 0) ready_[0] = ready_[1] = -1;
    pid_ = fork();
    if (pid_ != 0) {
      close(ready_[1]);
      return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
      _exit(1);
    for (;;) {
      const bool read =
          sqlite3_exec(db,
                       "BEGIN; SELECT count(*), sum(length(description)) "
                       "FROM files; SELECT * FROM files ORDER BY filedate "
                       "DESC LIMIT 20;",
                       nullptr, nullptr, nullptr) == SQLITE_OK;
      // The first read that went through holds its shared lock now.
      if (read && ready_[1] >= 0) {
        (void)!write(ready_[1], "r", 1);
        close(ready_[1]);
        ready_[1] = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  }
  ~Reader() {
    if (ready_[0] >= 0) close(ready_[0]);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Waits until the reader's first read went through, so that it holds
  // its shared lock. False when it ended without one.
  bool holdsItsFirstRead() {
    char byte = 0;
    return ready_[0] >= 0 && read(ready_[0], &byte, 1) == 1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
};

// A /u of the 2,000 files with a reader from the moment its walk starts
// until it ends. Returns its outcome, checked: it completed, or it ended
// at the lock (status 1, the lock named, the Close line at the update or
// at the sweep); every row is whole and none of a file the server has is
// gone. With `atFirstMark`, the program is held at its first progress
// mark until the reader holds its first read, so that the reader is there
// before the walk can end however busy the machine is.
Outcome syncWithReader(int holdMs, int pauseMs, bool atFirstMark = false) {
  const Reference& all = reference(readerTotal);
  Invocation run{{"/u"}, nullptr, bigCatalogue(0, readerTotal)};
  run.prepare = [&all](const std::string& folder) {
    std::filesystem::copy_file(all.folder + "/fileshelf.db",
                               folder + "/fileshelf.db");
  };
  HeldOutput output;
  if (atFirstMark) run.inChild = [&output] { return output.intoPipe(); };
  bool readerWasThere = !atFirstMark;
  run.whileRunning = [&](const Running& running) {
    siginfo_t info{};
    if (!atFirstMark) {
      if (!waitForText(running, progressStart)) return;
      Reader reader(running.folder, holdMs, pauseMs);
      waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOWAIT);
      return;
    }
    const bool held = holdAtNextMark(output, running, progressStart);
    {
      // The reader's process shares the pipe's ends: it is gone before
      // the rest of the output is copied to its end.
      Reader reader(running.folder, holdMs, pauseMs);
      readerWasThere = held && reader.holdsItsFirstRead();
      output.release();
      waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOWAIT);
    }
    output.copyToEnd();
  };
  const Outcome got = runProgram(run);
  EXPECT_TRUE(readerWasThere);
  std::string afterWalk;
  const int ending = syncEnding(got, readerTotal, &afterWalk);
  EXPECT_NE(ending, -1) << got.out;
  EXPECT_EQ(afterWalk, "");
  EXPECT_EQ(got.status, ending == 2 ? 0 : 1);
  EXPECT_EQ(got.err, ending == 2 ? "" : lockedLine);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  EXPECT_EQ(rowsOf(got.folder), all.rows);
  return got;
}

TEST(ReadersDuringSync, ReaderInATightLoopThenASyncWithout) {
  SKIP_UNLESS_NATIVE("the reader's POSIX locks against the program's");
  const Outcome got = syncWithReader(20, 1, true);
  // A reader that holds its lock nearly all the time stops the sync; the
  // rows it had not reached are still marked.
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(queryDatabase(got.folder, "select sum(syncflag) > 0 from files"),
            "1\n");
  const Outcome next =
      syncAgain(got.folder, bigCatalogue(0, readerTotal), readerTotal);
  EXPECT_EQ(queryDatabase(next.folder, "select sum(syncflag) from files"),
            "0\n");
  EXPECT_EQ(rowsOf(next.folder), reference(readerTotal).rows);
}

// How often the sync completes with a page reading every 100 ms, over
// FILESHELF_READER_ROUNDS syncs (3 unless set); the figure goes to the
// test's output.
TEST(ReadersDuringSync, PagePollingEvery100ms) {
  SKIP_UNLESS_NATIVE("the reader's POSIX locks against the program's");
  const char* given = std::getenv("FILESHELF_READER_ROUNDS");
  const int rounds = given && std::atoi(given) > 0 ? std::atoi(given) : 3;
  int completed = 0;
  std::string reached;  // the last progress mark of each sync
  for (int round = 0; round < rounds; ++round) {
    const Outcome got = syncWithReader(0, 100);
    completed += got.status == 0;
    const size_t line = got.out.find(progressStart);
    const std::string marks = got.out.substr(
        line, got.out.find_first_not_of("-0123456789", line + 9) - line);
    const size_t last = marks.rfind('-');
    reached += (round ? " " : "") +
               (last == std::string::npos ? "0" : marks.substr(last + 1)) + "%";
  }
  std::printf(
      "ReadersDuringSync: %d of %d syncs of %d files completed with "
      "a reader polling every 100 ms; last marks: %s\n",
      completed, rounds, readerTotal, reached.c_str());
  RecordProperty("completed", completed);
  RecordProperty("rounds", rounds);
}

// A page polling every 100 ms while /u inserts 2,000 new files: an insert
// that meets the page's read is reported and left out, and the run goes
// on, counts them after the walk and ends with status 1; a run that wrote
// every file ends 0. When the page's read meets the sweep, that ends the
// run (status 1, after the count). Whatever the timing, the rows there
// are whole, the missing ones are exactly those reported, and the next
// sync writes them.
TEST(ReadersDuringSync, NewFilesThatMeetAPage) {
  SKIP_UNLESS_NATIVE("the reader's POSIX locks against the program's");
  const std::string catalogue = bigCatalogue(0, readerTotal);
  Invocation run{{"/u"}, FILES_TABLE_SQL, catalogue};
  run.whileRunning = [](const Running& running) {
    if (!waitForText(running, progressStart)) return;
    Reader reader(running.folder, 0, 100);
    siginfo_t info{};
    waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOWAIT);
  };
  const Outcome got = runProgram(run);
  std::string afterWalk;
  const int ending = syncEnding(got, readerTotal, &afterWalk);
  ASSERT_TRUE(ending == 1 || ending == 2) << got.out;
  const size_t locked = count(got.err, lockedLine);
  // At the sweep, the last lock line is the sweep's own.
  const size_t failed = ending == 1 ? locked - 1 : locked;
  EXPECT_EQ(got.err, repeat(lockedLine, locked));
  EXPECT_EQ(afterWalk,
            failed ? unwrittenLine(failed, Unwritten::SyncSwept) : "");
  EXPECT_EQ(got.status, ending == 1 || failed ? 1 : 0);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  const std::vector<std::string>& all = reference(readerTotal).rows;
  EXPECT_EQ(missingFrom(rowsOf(got.folder), all), int(failed));
  std::printf(
      "ReadersDuringSync: %zu of %d new files met the page; status "
      "%d\n",
      failed, readerTotal, got.status);

  const Outcome next = syncAgain(got.folder, catalogue, readerTotal);
  EXPECT_EQ(sorted(rowsOf(next.folder)), sorted(all));
}

}  // namespace
}  // namespace e2e
