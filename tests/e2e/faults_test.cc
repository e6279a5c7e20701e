// The fault matrix: what the program does when the database, the disk,
// another process or the server fails it, before or in the middle of a
// run. Every case checks the console and the exit status, that the
// database passes PRAGMA integrity_check afterwards, and which rows it
// holds: every row it held before, or that the run had committed, must
// still be there, apart from the rows that the run deletes by design (an
// export empties the table first; a sync sweeps the rows of files that the
// server did not deliver).
//
// Cases that need POSIX-only control of the child (a file-size limit,
// SIGKILL at a chosen point, another user) skip themselves when
// FILESHELF_PROGRAM names another build, such as the Windows one under
// Wine, where the process the harness starts is not the program itself.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cases.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

#define SKIP_UNLESS_NATIVE(why)                                       \
  do {                                                                \
    const char* program = std::getenv("FILESHELF_PROGRAM");           \
    if (program && *program)                                          \
      GTEST_SKIP() << why << ": POSIX control of the program itself"; \
  } while (0)


// Three rows an earlier run left; the matrix checks they survive.
#define THREE_ROWS                                                            \
  FILES_TABLE_SQL                                                          \
  "INSERT INTO files (fileid,area,filename,description,syncflag) VALUES "     \
  "(7,1,'KEEP1.ZIP','first',0),(8,2,'KEEP2.ZIP','second',0),"                 \
  "(9,2,'KEEP3.ZIP','third',0);"

const char* const rowsQuery =
    "select fileid,area,filename,description,syncflag from files "
    "order by fileid";
const char* const threeRows =
    "7|1|KEEP1.ZIP|first|0\n8|2|KEEP2.ZIP|second|0\n9|2|KEEP3.ZIP|third|0\n";

// Every column a run writes, without the id and the mark.
const char* const valuesQuery =
    "select area,areaname,filename,description,longdescription,password,"
    "privateid,size,filedate,lastaccesseddate,filetime,lastaccessedtime,"
    "uploader,neveroverwrite,neverdelete,freefile,copybeforedownload,"
    "offline,failedscan,freetime,downloads,cost,haslongdescription,"
    "storedpath from files order by fileid";

// Runs `sql` on the folder's fileshelf.db through a connection that may
// write, as the next run of the program would open it: a journal left by a
// killed run is rolled back first. Rows as queryDatabase gives them.
std::string queryWritable(const std::string& folder, const char* sql) {
  return queryDatabase(folder, sql, true);
}

std::string integrity(const std::string& folder) {
  return queryWritable(folder, "PRAGMA integrity_check");
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++found;
  return found;
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}


// --- Control of the child process -----------------------------------------

// The unprivileged user that the read-only and unwritable cases run as:
// root may write whatever it likes, so only another user meets them.
constexpr uid_t nobody = 65534;

bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 &&
         setuid(nobody) == 0;
}

// The program and the client library beside it, copied where that user
// can reach them: the build folder may lie in a folder of root's alone.
// The copy finds its library through LD_LIBRARY_PATH, which the loader
// searches before the build folder that the program names.
struct ReachableProgram {
  std::string folder;
  std::string program;
};

// Never destroyed, so that the removal at exit still finds the folder's
// name (see rootFolder in the harness).
const ReachableProgram& reachableProgram() {
  static const ReachableProgram& made = *[] {
    std::string pattern =
        (fs::temp_directory_path() / "fileshelf-nobody-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    ReachableProgram& r =
        *new ReachableProgram{pattern, pattern + "/fileshelf"};
    fs::permissions(r.folder, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec);
    const fs::path built = nativeProgram();
    fs::copy_file(built, r.program);
    for (const auto& entry : fs::directory_iterator(built.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("libwcsrv2", 0) == 0)
        fs::copy(entry.path(), r.folder + "/" + name,
                 fs::copy_options::copy_symlinks);
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(reachableProgram().folder, ignored);
    });
    return &r;
  }();
  return made;
}

// The harness makes its folders for root alone; the user must reach the
// run's folder and the catalogue beside it.
void openPathToFolder(const std::string& work) {
  fs::path path = work;
  for (int level = 0; level < 3; ++level, path = path.parent_path())
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

void giveToNobody(const std::string& path) {
  if (chown(path.c_str(), nobody, nobody) != 0)
    throw std::runtime_error("chown failed: " + path);
}

// A larger catalogue, so that a run lasts long enough to be interfered
// with after its progress line shows: every record is its own commit.
const int bigTotal = 1000;
std::string bigCatalogue(int first = 0) {
  return "{\"generate\": {\"count\": " + std::to_string(bigTotal) +
         ", \"first\": " + std::to_string(first) + "}}";
}

// A clean export of the big catalogue, made once: the rows every faulted
// run is held against, and a database to start syncs from.
struct Reference {
  std::string folder;
  std::vector<std::string> rows;  // valuesQuery, one line per record
};

const Reference& reference() {
  static const Reference made = [] {
    Reference r;
    const Outcome got = runProgram({{"/q"}, nullptr, bigCatalogue()});
    if (got.status != 0) throw std::runtime_error("reference export failed");
    r.folder = got.folder;
    r.rows = lines(queryDatabase(got.folder, valuesQuery));
    return r;
  }();
  return made;
}

void copyReferenceDatabase(const std::string& folder) {
  fs::copy_file(reference().folder + "/fileshelf.db", folder + "/fileshelf.db",
                fs::copy_options::overwrite_existing);
}

// The rows the folder's database holds, in the reference's form.
std::vector<std::string> rowsOf(const std::string& folder) {
  return lines(queryDatabase(folder, valuesQuery));
}

// Where `rows` is the reference with some records left out (the records
// whose statements failed while the fault lasted), each row whole and in
// walk order: returns how many are missing, or -1 when the rows are
// anything else.
int missingFrom(const std::vector<std::string>& rows,
                const std::vector<std::string>& all) {
  size_t at = 0;
  for (const std::string& row : rows) {
    while (at < all.size() && all[at] != row) ++at;
    if (at == all.size()) return -1;
    ++at;
  }
  return int(all.size() - rows.size());
}

bool isPrefix(const std::vector<std::string>& rows,
              const std::vector<std::string>& all) {
  return rows.size() <= all.size() &&
         std::equal(rows.begin(), rows.end(), all.begin());
}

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

const char* const progressStart = "% Done:  0";
const char* const lockedLine = "SQL error: database is locked\n";

// --- The database before the run ------------------------------------------

struct DatabaseFault {
  const char* name;
  Invocation run;
  std::string out;  // after the banner
  std::string err;
  int status;
  // rowsQuery afterwards; null: the file must be exactly as it was laid.
  const char* rowsAfter;
  bool asNobody = false;
  // The query for rowsAfter, when not rowsQuery.
  const char* query = nullptr;
};

std::ostream& operator<<(std::ostream& out, const DatabaseFault& c) {
  return out << c.name;
}

void notADatabase(const std::string& folder) {
  writeFile(folder, "fileshelf.db", std::string(4096, 'x'));
}

void unopenable(const std::string& folder) {
  fs::create_symlink("/nonexistent-fileshelf/fileshelf.db",
                     folder + "/fileshelf.db");
}

// A fileshelf.db that the user may only read, in a folder the user may
// write (so only the file itself stands in the way).
void readOnlyDatabase(const std::string& folder) {
  openPathToFolder(folder);
  giveToNobody(folder);
}

// A folder the user may not write: no database can be created in it, and
// no journal beside one that the user owns.
void unwritableFolder(const std::string& folder) { openPathToFolder(folder); }

void unwritableFolderOwnDatabase(const std::string& folder) {
  openPathToFolder(folder);
  giveToNobody(folder + "/fileshelf.db");
}

std::string failedAt(const std::string& middle) {
  return std::string(openLine()) + middle + closeLine();
}

const std::string exportDelete =
    std::string(link) + "Delete:  IF EXISTS Delete Records from Files Table\n";
const std::string syncReset =
    std::string(link) + "Reset:   Resetting Files Table Syncflag\n";
const char* const cannotOpen = "Error: Can't open fileshelf.db \n";
const char* const readOnlyText = "attempt to write a readonly database";

const DatabaseFault databaseFaults[] = {
    // Locked by another process for the whole run.
    {"LockedExport", {{"/e"}, THREE_ROWS, "{}", {}, true},
     failedAt(exportDelete), std::string("SQL error: database is locked") + hint,
     1, threeRows},
    {"LockedSync", {{"/u"}, THREE_ROWS, "{}", {}, true}, failedAt(syncReset),
     std::string("SQL error: database is locked") + hint, 1, threeRows},
    {"LockedQuickStart", {{"/q"}, THREE_ROWS, "{}", {}, true}, failedAt(""),
     lockedLine, 1, threeRows},
    {"LockedQuery", {{"/s", "delete from files"}, THREE_ROWS, nullptr, {}, true},
     closeLine(), lockedLine, 1, threeRows},
    // A database the user may read but not write.
    {"ReadOnlyExport", {{"/e"}, THREE_ROWS, "{}", readOnlyDatabase},
     failedAt(exportDelete), std::string("SQL error: ") + readOnlyText + hint,
     1, threeRows, true},
    {"ReadOnlySync", {{"/u"}, THREE_ROWS, "{}", readOnlyDatabase},
     failedAt(syncReset), std::string("SQL error: ") + readOnlyText + hint, 1,
     threeRows, true},
    {"ReadOnlyIndexes", {{"/i"}, THREE_ROWS, nullptr, readOnlyDatabase},
     failedAt("Create:  Creating Standard Indexes on Files Table\n"),
     std::string("SQL error: ") + readOnlyText + "\n", 1, threeRows, true},
    {"ReadOnlyQueryReads",
     {{"/s", "select count(*) as n from files"}, THREE_ROWS, nullptr,
      readOnlyDatabase},
     "                  n : 3\n", "", 0, threeRows, true},
    {"ReadOnlyQueryWrites",
     {{"/s", "delete from files"}, THREE_ROWS, nullptr, readOnlyDatabase},
     closeLine(), std::string("SQL error: ") + readOnlyText + "\n", 1,
     threeRows, true},
    // No database, and a folder where none can be created.
    {"CannotCreateForTable", {{"/c"}, nullptr, nullptr, unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotCreateForQuickStart", {{"/q"}, nullptr, "{}", unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotCreateForQuery", {{"/s", "select 1"}, nullptr, nullptr,
                              unwritableFolder},
     cannotOpen, "", 1, "<no database>", true},
    {"CannotOpenForExport", {{"/e"}, nullptr, "{}", unopenable}, cannotOpen,
     "", 1, "<no database>"},
    {"CannotOpenForSync", {{"/u"}, nullptr, "{}", unopenable}, cannotOpen, "",
     1, "<no database>"},
    // The user's own database in a folder the user may not write: no
    // journal can be made beside it, so nothing can be written.
    {"NoJournalExport", {{"/e"}, THREE_ROWS, "{}", unwritableFolderOwnDatabase},
     failedAt(exportDelete), std::string("SQL error: ") + readOnlyText + hint,
     1, threeRows, true},
    {"NoJournalSync", {{"/u"}, THREE_ROWS, "{}", unwritableFolderOwnDatabase},
     failedAt(syncReset), std::string("SQL error: ") + readOnlyText + hint, 1,
     threeRows, true},
    // A file that is not a database is left exactly as it was.
    {"NotADatabaseExport", {{"/e"}, nullptr, "{}", notADatabase},
     failedAt(exportDelete),
     std::string("SQL error: file is not a database") + hint, 1, nullptr},
    {"NotADatabaseSync", {{"/u"}, nullptr, "{}", notADatabase},
     failedAt(syncReset), std::string("SQL error: file is not a database") + hint,
     1, nullptr},
    {"NotADatabaseQuery",
     {{"/s", "select * from files"}, nullptr, nullptr, notADatabase},
     closeLine(), "SQL error: file is not a database\n", 1, nullptr},
    // A `files` table of another program: a sync stops at its mark, before
    // touching a row; an export empties it (its first step) and then
    // reports every insert.
    {"OtherColumnsSync",
     {{"/u"}, "CREATE TABLE files (x); INSERT INTO files VALUES ('kept');",
      R"({"files": [{"filename": "A.ZIP"}]})"},
     failedAt(syncReset), std::string("SQL error: no such column: syncflag") + hint,
     1, nullptr},
    {"OtherColumnsExport",
     {{"/e"}, "CREATE TABLE files (x); INSERT INTO files VALUES ('gone');",
      R"({"files": [{"filename": "A.ZIP"}, {"filename": "B.ZIP"}]})"},
     std::string(openLine()) + link + fullStart + progress(2, 0) +
         "\nResult:  Done\nRuntime: 0 Seconds\nRate:    2 recs per second\n" +
         hangup + closeLine(),
     "SQL error: table files has no column named area\n"
     "SQL error: table files has no column named area\n",
     0, "", false, "select * from files"},
};

class DatabaseFaults : public ::testing::TestWithParam<DatabaseFault> {};

TEST_P(DatabaseFaults, Run) {
  const DatabaseFault& c = GetParam();
  Invocation run = c.run;
  if (c.asNobody) {
    SKIP_UNLESS_NATIVE("runs as another user");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    run.program = reachableProgram().program;
    run.inChild = [] {
      return setenv("LD_LIBRARY_PATH", reachableProgram().folder.c_str(), 1) ==
                 0 &&
             becomeNobody();
    };
  }
  // What a null rowsAfter holds the run to: the file's bytes as laid.
  std::string before;
  if (!c.rowsAfter) {
    Invocation probe = run;
    probe.args = {"/nothing"};  // matches no switch: the file is not opened
    probe.inChild = nullptr;
    const Outcome laid = runProgram(probe);
    before = readFile(laid.folder, "fileshelf.db");
  }
  const Outcome got = runProgram(run);
  EXPECT_EQ(maskTiming(got.out), maskTiming(banner() + c.out));
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
  if (c.rowsAfter) {
    EXPECT_EQ(queryDatabase(got.folder, c.query ? c.query : rowsQuery),
              c.rowsAfter);
    if (std::string(c.rowsAfter) != "<no database>") {
      EXPECT_EQ(integrity(got.folder), "ok\n");
    }
  } else {
    EXPECT_EQ(readFile(got.folder, "fileshelf.db"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, DatabaseFaults, ::testing::ValuesIn(databaseFaults),
    [](const ::testing::TestParamInfo<DatabaseFault>& info) {
      return std::string(info.param.name);
    });

// --- Faults in the middle of a run -----------------------------------------

// Disk full in the middle of an export: the database file may not grow past
// a limit, and the write that would is refused (SIGXFSZ ignored, so the
// write fails rather than the process dying). Every insert that no longer
// fits is reported and the run goes on; every row that fitted is there.
TEST(MidRunFaults, DiskFullDuringExport) {
  SKIP_UNLESS_NATIVE("a file-size limit on the program");
  const Reference& all = reference();
  Invocation run{{"/e"}, FILES_TABLE_SQL, bigCatalogue()};
  run.inChild = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{128 * 1024, 128 * 1024};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const Outcome got = runProgram(run);
  EXPECT_EQ(maskTiming(got.out), banner() + fullRun(bigTotal, 100));
  EXPECT_EQ(got.status, 0);
  const size_t failed = count(got.err, "SQL error: disk I/O error\n");
  EXPECT_GT(failed, 0u) << "the limit was never reached";
  EXPECT_EQ(got.err, repeat("SQL error: disk I/O error\n", failed));
  EXPECT_EQ(integrity(got.folder), "ok\n");
  // The rows that fitted are whole, in walk order; only the records
  // reported failed are missing.
  const std::vector<std::string> rows = rowsOf(got.folder);
  EXPECT_EQ(missingFrom(rows, all.rows), int(failed));
  EXPECT_EQ(rows.size() + failed, size_t(bigTotal));
  EXPECT_EQ(queryDatabase(got.folder, "select max(fileid) - min(fileid) + 1 = "
                                      "count(*) from files"),
            "1\n");
}

// Disk full at the export's first step: emptying the table needs room for
// its journal. The run ends there and the rows are all still there.
TEST(MidRunFaults, DiskFullAtExportDelete) {
  SKIP_UNLESS_NATIVE("a file-size limit on the program");
  Invocation run{{"/e"}, nullptr, bigCatalogue()};
  run.prepare = copyReferenceDatabase;
  run.inChild = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.out, banner() + failedAt(exportDelete));
  EXPECT_EQ(got.err, std::string("SQL error: disk I/O error") + hint);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  EXPECT_EQ(rowsOf(got.folder), reference().rows);
}

// Another process locks the database in the middle of an export and lets
// go again: the inserts meanwhile fail and are reported, the run goes on
// and every other record is in.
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
  EXPECT_EQ(maskTiming(got.out), banner() + fullRun(bigTotal, 100));
  EXPECT_EQ(got.status, 0);
  const size_t failed = count(got.err, lockedLine);
  EXPECT_GE(failed, 3u);
  EXPECT_EQ(got.err, repeat(lockedLine, failed));
  EXPECT_EQ(integrity(got.folder), "ok\n");
  // Whole rows in walk order; missing only the records reported failed
  // (while the holder waited for its turn, and while it held the lock).
  EXPECT_EQ(missingFrom(rowsOf(got.folder), all.rows), int(failed));
}

// A sync that meets another process's lock ends in one of these ways, and
// in none of them is a row lost: at the first update that meets the lock
// (fatal), at the sweep when the lock lasts to it (fatal), or, when the
// lookups met it first, with every record reported and the sweep left out
// (a row of a delivered file may be among the marked ones).
void expectSyncThatMetALock(const Outcome& got) {
  const std::string head = banner() + openLine() + link + syncStart +
                           progress(bigTotal, 0);
  ASSERT_EQ(got.out.compare(0, head.size(), head), 0) << got.out;
  std::string rest = maskTiming(got.out.substr(head.size()));
  while (rest.size() > 1 && rest[0] == '-' &&
         rest.find_first_not_of("0123456789", 1) > 1)
    rest.erase(0, rest.find_first_not_of("0123456789", 1));
  const std::string endings[3] = {
      closeLine(), sweep + std::string(closeLine()),
      sweep + std::string(report) + hangup + closeLine()};
  const int ending =
      rest == endings[0] ? 0 : rest == endings[1] ? 1 : rest == endings[2] ? 2
                                                                      : -1;
  EXPECT_NE(ending, -1) << "after the progress marks: " << rest;
  EXPECT_EQ(got.status, ending == 2 ? 0 : 1);
  EXPECT_GE(count(got.err, lockedLine), 1u);
  EXPECT_EQ(got.err, repeat(lockedLine, count(got.err, lockedLine)));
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

  Invocation again{{"/u"}, nullptr, bigCatalogue()};
  again.folder = got.folder;
  const Outcome next = runProgram(again);
  EXPECT_EQ(maskTiming(next.out), banner() + syncRun(bigTotal, 100));
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.status, 0);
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
// next lookup meets it; lets go when destroyed.
class IdleMomentLock {
 public:
  explicit IdleMomentLock(const std::string& folder) {
    fd_ = open((folder + "/fileshelf.db").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBytesStart;
    lock.l_len = lockBytesLength;
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLKW, &lock) == 0;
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

// Kills the program with SIGKILL once its progress line shows `mark`;
// `killed` tells whether it was.
void killAtMark(Invocation& run, const char* mark, bool& killed) {
  run.whileRunning = [mark, &killed](const Running& running) {
    if (!waitForText(running, mark)) return;
    killed = kill(running.pid, SIGKILL) == 0;
  };
}

// SIGKILL in the middle of an export: the rows committed before it are
// there, whole; then /u brings the table up to the catalogue.
TEST(MidRunFaults, KilledDuringExportThenSync) {
  SKIP_UNLESS_NATIVE("SIGKILL to the program itself");
  const Reference& all = reference();
  Invocation run{{"/e"}, FILES_TABLE_SQL, bigCatalogue()};
  bool killed = false;
  killAtMark(run, "-10", killed);
  const Outcome got = runProgram(run);
  ASSERT_TRUE(killed);
  EXPECT_EQ(got.status, 128 + SIGKILL);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  const std::vector<std::string> rows = rowsOf(got.folder);
  // The mark shows before its record's statements run.
  EXPECT_GE(rows.size(), size_t(bigTotal / 10 - 1));
  EXPECT_LT(rows.size(), size_t(bigTotal));
  EXPECT_TRUE(isPrefix(rows, all.rows));
  const std::string kept = queryDatabase(got.folder, "select fileid, filename "
                                                     "from files order by 1");

  Invocation sync{{"/u"}, nullptr, bigCatalogue()};
  sync.folder = got.folder;
  const Outcome next = runProgram(sync);
  EXPECT_EQ(maskTiming(next.out), banner() + syncRun(bigTotal, 100));
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.status, 0);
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
  bool killed = false;
  killAtMark(run, "-10", killed);
  const Outcome got = runProgram(run);
  ASSERT_TRUE(killed);
  EXPECT_EQ(got.status, 128 + SIGKILL);
  EXPECT_EQ(integrity(got.folder), "ok\n");
  // Every row of the export is still there, under its id.
  EXPECT_EQ(queryWritable(got.folder, "select count(*) from files where "
                                      "fileid <= 1000"),
            "1000\n");

  Invocation sync{{"/u"}, nullptr, changed};
  sync.folder = got.folder;
  const Outcome next = runProgram(sync);
  EXPECT_EQ(maskTiming(next.out), banner() + syncRun(bigTotal, 100));
  EXPECT_EQ(next.err, "");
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

namespace e2e {
namespace {

// --- Every fault the stand-in server can play, at every step --------------

// Four files in two areas; an earlier /q mirrored them as ids 1 to 4.
struct ServedFile {
  int area;
  const char* filename;
  const char* description;
};
const ServedFile servedFiles[] = {{1, "A1.ZIP", "first"},
                                  {1, "B1.ZIP", "second"},
                                  {2, "C2.ZIP", "third"},
                                  {2, "D2.ZIP", "fourth"}};
constexpr int servedCount = 4;

std::string areaNameOf(int area) { return area == 1 ? "Utilities" : "Games"; }

// The catalogue: `rootExtra` joins the top-level keys; `fileExtra` is given
// to file `fileAt` only; `withoutArea2` lists area 1 alone.
std::string servedCatalogue(const std::string& rootExtra = "",
                            int fileAt = -1, const std::string& fileExtra = "",
                            bool withoutArea2 = false) {
  std::string json = R"({"areas": [{"number": 1, "name": "Utilities"})";
  if (!withoutArea2) json += R"(, {"number": 2, "name": "Games"})";
  json += "], \"files\": [";
  for (int i = 0; i < servedCount; ++i) {
    const ServedFile& f = servedFiles[i];
    if (i) json += ", ";
    json += "{\"area\": " + std::to_string(f.area) + ", \"filename\": \"" +
            f.filename + "\", \"description\": \"" + f.description + "\"";
    if (i == fileAt) json += ", " + fileExtra;
    json += "}";
  }
  json += "]";
  if (!rootExtra.empty()) json += ", " + rootExtra;
  return json + "}";
}

const char* const servedQuery =
    "select fileid,area,areaname,filename,description,syncflag from files "
    "order by fileid";

// The mirror as a model: rows by id, and the highest id ever issued.
struct Mirror {
  struct Row {
    int id;
    int file;  // index into servedFiles
    std::string areaname;
  };
  std::vector<Row> rows;
  int lastId = 0;

  std::string text() const {
    std::string out;
    for (const Row& r : rows) {
      const ServedFile& f = servedFiles[r.file];
      out += std::to_string(r.id) + "|" + std::to_string(f.area) + "|" +
             r.areaname + "|" + f.filename + "|" + f.description + "|0\n";
    }
    return out;
  }
  // An export: the table emptied, then one row per delivered file.
  void exportFiles(const std::vector<int>& delivered,
                   const std::vector<std::string>& names) {
    rows.clear();
    for (int file : delivered) rows.push_back({++lastId, file, names[file]});
  }
  // A sync: delivered files keep their rows (an update leaves the area
  // name) or get new ones; rows of files not delivered are swept.
  void syncFiles(const std::vector<int>& delivered,
                 const std::vector<std::string>& names) {
    std::vector<Row> kept;
    for (int file : delivered) {
      bool found = false;
      for (const Row& r : rows)
        if (r.file == file) kept.push_back(r), found = true;
      if (!found) kept.push_back({++lastId, file, names[file]});
    }
    std::sort(kept.begin(), kept.end(),
              [](const Row& a, const Row& b) { return a.id < b.id; });
    rows = kept;
  }
};

Mirror baseline() {
  Mirror m;
  std::vector<std::string> names;
  std::vector<int> all;
  for (int i = 0; i < servedCount; ++i) {
    all.push_back(i);
    names.push_back(areaNameOf(servedFiles[i].area));
  }
  m.exportFiles(all, names);
  return m;
}

enum class Step { Connect, Context, Login, Hangup, BadFile, Walk };

struct ServerFault {
  std::string name;
  std::string catalogue;
  Step step;
  // For walk faults: the files the walk delivers, the total the server
  // reports, and whether the walk finds a first record at all.
  std::vector<int> delivered;
  int total = servedCount;
  bool firstRecord = true;
  bool withoutArea2 = false;
};

std::vector<ServerFault> serverFaults() {
  std::vector<ServerFault> faults;
  const std::vector<int> all = {0, 1, 2, 3};
  faults.push_back({"ConnectRefused", servedCatalogue(R"("connect": false)"),
                    Step::Connect});
  faults.push_back({"NoContext", servedCatalogue(R"("createContext": false)"),
                    Step::Context});
  faults.push_back({"LoginRefused", servedCatalogue(R"("login": false)"),
                    Step::Login});
  faults.push_back({"HangupFails", servedCatalogue(R"("deleteContext": false)"),
                    Step::Hangup, all});
  faults.push_back({"CatalogueUnreadable", "{\"files\": [", Step::BadFile});
  for (int i = 0; i < servedCount; ++i) {
    std::vector<int> without;
    for (int k : all)
      if (k != i) without.push_back(k);
    faults.push_back({"NoFullRecordAt" + std::to_string(i),
                      servedCatalogue("", i, R"("fullRecord": false)"),
                      Step::Walk, without});
  }
  for (int k = 0; k + 1 < servedCount; ++k) {
    std::vector<int> first(all.begin(), all.begin() + k + 1);
    faults.push_back({"WalkEndsAfter" + std::to_string(k + 1),
                      servedCatalogue(R"("failAfter": {"next": )" +
                                      std::to_string(k) + "}"),
                      Step::Walk, first});
  }
  for (int total : {0, 2, 9}) {
    ServerFault f{"TotalSays" + std::to_string(total),
                  servedCatalogue(R"("totalFiles": )" + std::to_string(total)),
                  Step::Walk, all};
    f.total = total;
    faults.push_back(f);
  }
  ServerFault none{"NoFirstRecord", R"({"totalFiles": 4})", Step::Walk, {}};
  none.firstRecord = false;
  faults.push_back(none);
  ServerFault area{"AreaMissing", servedCatalogue("", -1, "", true),
                   Step::Walk, all};
  area.withoutArea2 = true;
  faults.push_back(area);
  return faults;
}

const char* const switches[] = {"/e", "/u", "/q"};

struct ServerCase {
  ServerFault fault;
  std::string sw;
};

std::ostream& operator<<(std::ostream& out, const ServerCase& c) {
  return out << c.fault.name << " " << c.sw;
}

std::vector<ServerCase> serverCases() {
  std::vector<ServerCase> cases;
  for (const ServerFault& f : serverFaults())
    for (const char* sw : switches) cases.push_back({f, sw});
  return cases;
}

const char* const quickStartEnd =
    "Create:  Creating Standard Indexes on Files Table\n"
    "Create:  Successfully Created Standard Indexes on Files Table\n"
    "Analyze: Analyze fileshelf.db\n"
    "Done:    Successfully Analyzed fileshelf.db\n"
    "Vacuum:  Vacuumming fileshelf.db\n"
    "Done:    Successfully Vacuumed fileshelf.db\n";

// What the run prints after the banner, and its exit status.
std::pair<std::string, int> expectedConsole(const ServerCase& c) {
  const bool sync = c.sw == "/u", quick = c.sw == "/q";
  std::string out = openLine();
  if (quick) out += "Create:  Successfully Created Files Table\n";
  switch (c.fault.step) {
    case Step::Connect:
    case Step::BadFile:
      return {out + "Error: Could not Connect to Wildcat! Server", 1};
    case Step::Context:
      return {out + "Connect: Connected to Wildcat! Server\n"
                    "Error: Could not Create Wildcat! Server Context",
              1};
    case Step::Login:
      return {out + "Connect: Connected to Wildcat! Server\n"
                    "Context: Created Wildcat! Server Context\n"
                    "Error: Login to Wildcat! Server Failed\n",
              1};
    default:
      break;
  }
  out += link;
  out += sync ? syncStart : fullStart;
  if (c.fault.firstRecord) {
    out += progress(c.fault.total, 0);
    if (sync) out += sweep;
    out += report;
  } else {
    // No record: no start time, so no measured runtime; the rate is the
    // total.
    if (sync) out += sweep;
    out += "\nResult:  Done\nRuntime: 0 Seconds\nRate:    " +
           std::to_string(c.fault.total) + " recs per second\n";
  }
  if (c.fault.step == Step::Hangup)
    return {out + "Error: Could not Delete Wildcat! Server Context", 1};
  out += hangup;
  if (quick) out += quickStartEnd;
  return {out + closeLine(), 0};
}

std::vector<std::string> areaNames(bool withoutArea2) {
  std::vector<std::string> names;
  for (const ServedFile& f : servedFiles)
    names.push_back(f.area == 2 && withoutArea2 ? "" : areaNameOf(f.area));
  return names;
}

class ServerFaults : public ::testing::TestWithParam<ServerCase> {};

// Each fault against a mirror an earlier /q made: the console, the status,
// the integrity and the rows afterwards; then a sync with the server
// healthy again brings every file back.
TEST_P(ServerFaults, Run) {
  const ServerCase& c = GetParam();
  const std::string healthy = servedCatalogue();
  const Outcome made = runProgram({{"/q"}, nullptr, healthy});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  Mirror mirror = baseline();
  ASSERT_EQ(queryDatabase(made.folder, servedQuery), mirror.text());

  Invocation run{{c.sw}, nullptr, c.fault.catalogue};
  run.folder = made.folder;
  const Outcome got = runProgram(run);
  const std::pair<std::string, int> want = expectedConsole(c);
  EXPECT_EQ(maskTiming(got.out), maskTiming(banner() + want.first));
  EXPECT_EQ(got.status, want.second);
  if (c.fault.step == Step::BadFile) {
    EXPECT_EQ(got.err.compare(0, 8, "wcsrv2: "), 0) << got.err;
    EXPECT_EQ(count(got.err, "\n"), 1u) << got.err;
  } else {
    EXPECT_EQ(got.err, "");
  }
  EXPECT_EQ(integrity(got.folder), "ok\n");
  const bool walked = c.fault.step == Step::Walk || c.fault.step == Step::Hangup;
  if (walked) {
    const std::vector<std::string> names = areaNames(c.fault.withoutArea2);
    if (c.sw == "/u")
      mirror.syncFiles(c.fault.delivered, names);
    else
      mirror.exportFiles(c.fault.delivered, names);
  }
  EXPECT_EQ(queryDatabase(got.folder, servedQuery), mirror.text());

  Invocation recover{{"/u"}, nullptr, healthy};
  recover.folder = got.folder;
  const Outcome back = runProgram(recover);
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  mirror.syncFiles({0, 1, 2, 3}, areaNames(false));
  EXPECT_EQ(queryDatabase(back.folder, servedQuery), mirror.text());
  EXPECT_EQ(integrity(back.folder), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    All, ServerFaults, ::testing::ValuesIn(serverCases()),
    [](const ::testing::TestParamInfo<ServerCase>& info) {
      return info.param.fault.name + "_" + info.param.sw.substr(1);
    });

}  // namespace
}  // namespace e2e
