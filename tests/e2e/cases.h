// A row of an end-to-end table: one run and everything it must leave.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// A case is built by name, one call for each part that it sets, so that
// it reads without counting fields:
//
//   Case("LockedCreate", {"/c"})
//       .setup("CREATE TABLE kept (x);")
//       .locked()
//       .prints(steps(""))
//       .errors("SQL error: database is locked\n")
//       .exits(1)
//       .rows(objectsQuery, "table|kept|CREATE TABLE kept (x)\n")
//
// What a case does not set is expected empty (standard output after the
// banner, standard error), 0 (the status) or not checked (the database,
// sqloutput.htm).
struct Case {
  const char* name;
  Invocation run;
  // Standard output after the banner, which every run prints first.
  std::string out;
  std::string err;
  int status = 0;
  // A query on fileshelf.db afterwards and its rows (queryDatabase form);
  // a null query checks nothing.
  const char* dbQuery = nullptr;
  std::string dbRows;
  // sqloutput.htm afterwards ("<absent>" when it must not exist); null
  // checks nothing.
  const char* html = nullptr;
  // Compare the Runtime and Rate figures as '#'.
  bool maskTiming = false;

  // A run of the program with `args` after its name, in a fresh folder.
  Case(const char* caseName, std::vector<std::string> args) : name(caseName) {
    run.args = std::move(args);
  }

  // What the folder holds before the run (Invocation's fields of the same
  // meaning).
  Case& setup(const char* sql) {
    run.setupSql = sql;
    return *this;
  }
  Case& catalogue(OptionalText json) {
    run.catalogue = std::move(json);
    return *this;
  }
  Case& prepare(std::function<void(const std::string& folder)> fixture) {
    run.prepare = std::move(fixture);
    return *this;
  }
  // Another connection holds fileshelf.db locked for the whole run.
  Case& locked() {
    run.lockDatabase = true;
    return *this;
  }
  // Both streams into one log: `prints` is then the whole log.
  Case& logged() {
    run.oneLog = true;
    return *this;
  }

  // What the run must leave.
  Case& prints(std::string text) {
    out = std::move(text);
    return *this;
  }
  Case& errors(std::string text) {
    err = std::move(text);
    return *this;
  }
  Case& exits(int code) {
    status = code;
    return *this;
  }
  Case& rows(const char* query, std::string expected) {
    dbQuery = query;
    dbRows = std::move(expected);
    return *this;
  }
  // No fileshelf.db in the folder afterwards: the run opened none.
  Case& noDatabase() { return rows("select 1", "<no database>"); }
  Case& page(const char* bytes) {
    html = bytes;
    return *this;
  }
  // No sqloutput.htm in the folder afterwards.
  Case& noPage() { return page("<absent>"); }
  Case& timingMasked() {
    maskTiming = true;
    return *this;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

// Runs a case and checks every part of its outcome. A database that
// differs is named by the rows that differ.
inline void checkCase(const Case& c) {
  const Outcome got = runProgram(c.run);
  const std::string out = c.maskTiming ? e2e::maskTiming(got.out) : got.out;
  EXPECT_EQ(out, banner() + c.out) << c.name;
  EXPECT_EQ(got.err, c.err) << c.name;
  EXPECT_EQ(got.status, c.status) << c.name;
  if (c.dbQuery) {
    const std::string difference =
        rowDifference(c.dbRows, queryDatabase(got.folder, c.dbQuery));
    EXPECT_TRUE(difference.empty())
        << c.name << ": the rows of \"" << c.dbQuery << "\" differ:\n"
        << difference;
  }
  if (c.html) {
    EXPECT_EQ(readFile(got.folder, "sqloutput.htm"), c.html) << c.name;
  }
}

// The `files` table as /c creates it, for fixtures to lay in.
#define FILES_TABLE_SQL                                                     \
  "CREATE TABLE `files`(`fileid` integer primary key autoincrement,`area` " \
  "integer,`areaname` varchar(255),`filename` varchar(255),`description` "  \
  "text,`longdescription` text,`password` varchar(40),`privateid` "         \
  "integer,`size` integer,`filedate` text,`lastaccesseddate` "              \
  "text,`filetime` text,`lastaccessedtime` text,`neveroverwrite` "          \
  "char(3),`neverdelete` char(3),`freefile` char(3),`copybeforedownload` "  \
  "char(3),`offline` char(3),`failedscan` char(3),`freetime` "              \
  "char(3),`downloads` integer,`cost` integer,`uploader` "                  \
  "varchar(30),`haslongdescription` char(3),`storedpath` "                  \
  "varchar(80),`syncflag` integer default 0);"

// Console lines that many cases share.
inline const char* openLine() {
  return "Open:    Successfully Connected to fileshelf.db\n";
}
inline const char* closeLine() {
  return "Close:   Disconnected from fileshelf.db\n";
}

// The Open line, `middle`, the Close line: a run of one switch, or one
// that failed after the steps in `middle`.
inline std::string steps(const std::string& middle) {
  return std::string(openLine()) + middle + closeLine();
}

// The steps of the main job, as /e, /q and /u print them; the Runtime and
// Rate figures masked.
inline const char* const link =
    "Connect: Connected to Wildcat! Server\n"
    "Context: Created Wildcat! Server Context\n"
    "Login:   Successfully Logged into Wildcat! Server\n";
inline const char* const fullStart =
    "Delete:  IF EXISTS Delete Records from Files Table\n"
    "Vacuum:  Successfully Vacuumed fileshelf.db\n";
inline const char* const syncStart =
    "Reset:   Resetting Files Table Syncflag\n"
    "Set:     Successfully Set Files Table Syncflag\n";
inline const char* const sweep =
    "\nDelete:  Delete file records NO LONGER in Wildcat Files.dat";
inline const char* const report =
    "\nResult:  Done\nRuntime: # Seconds\nRate:    # recs per second\n";
inline const char* const hangup = "Hangup:  Deleted Wildcat! Server Context\n";
// What /q prints after the hangup: indexes, statistics, vacuum.
inline const char* const quickStartEnd =
    "Create:  Creating Standard Indexes on Files Table\n"
    "Create:  Successfully Created Standard Indexes on Files Table\n"
    "Analyze: Analyze fileshelf.db\n"
    "Done:    Successfully Analyzed fileshelf.db\n"
    "Vacuum:  Vacuumming fileshelf.db\n"
    "Done:    Successfully Vacuumed fileshelf.db\n";
inline const char* const hint = " - *** Did you Run FILESHELF /c yet? ***\n";

// The Count and Working lines and the progress line up to `lastMark`
// (0: no mark).
inline std::string progress(int total, int lastMark) {
  std::string text =
      "Count:   Retrieved Total File Count of: " + std::to_string(total) +
      "\nWorking: Please Wait\n% Done:  0";
  for (int mark = 5; mark <= lastMark; mark += 5)
    text += "-" + std::to_string(mark);
  return text;
}

// A whole /e and a whole /u, after the banner; `afterWalk` is what stands
// between the progress line and the next message (an unwrittenLine).
inline std::string fullRun(int total, int lastMark,
                           const std::string& afterWalk = "") {
  return std::string(openLine()) + link + fullStart +
         progress(total, lastMark) + afterWalk + report + hangup + closeLine();
}

inline std::string syncRun(int total, int lastMark,
                           const std::string& afterWalk = "") {
  return std::string(openLine()) + link + syncStart +
         progress(total, lastMark) + afterWalk + sweep + report + hangup +
         closeLine();
}

// What follows from records that a run could not write, as its summary
// line says it: an export's table lacks them; a sync whose sweep ran
// writes them next time; a sync whose sweep was kept back kept the rows of
// files that are gone.
enum class Unwritten { Export, SyncSwept, SyncKept };

// The line after the walk of a run that could not write `records` records,
// on standard output: it closes the progress line with its line feed, and
// the next message closes it.
inline std::string unwrittenLine(size_t records, Unwritten what) {
  const char* const consequence[] = {
      "the table lacks them until the next /e or /u", "the next /u writes them",
      "the rows of files that are gone were kept, and the next /u settles "
      "them"};
  return "\nError: " + std::to_string(records) +
         (records == 1 ? " file record" : " file records") +
         " could not be written: " + consequence[int(what)];
}

// `out`, the standard output of a whole /e, /q or /u, with `line` where
// the line after the walk stands: before the sweep's Delete line, or the
// Result line of a run without one.
inline std::string afterTheWalk(std::string out, const std::string& line) {
  size_t at = out.find(sweep);
  if (at == std::string::npos) at = out.find("\nResult:  Done\n");
  if (at != std::string::npos) out.insert(at, line);
  return out;
}

}  // namespace e2e

// Names each instantiated case after its `name`, so a failure says which.
// Serves any table whose cases have a `name`.
#define E2E_CASES(suite, table)               \
  INSTANTIATE_TEST_SUITE_P(                   \
      All, suite, ::testing::ValuesIn(table), \
      [](const auto& info) { return std::string(info.param.name); })
