// The end-to-end harness: runs the built program in a fresh folder and
// captures everything it leaves: standard output, standard error, exit
// status, the database and sqloutput.htm.
//
// The program is a command prefix from FILESHELF_PROGRAM (words split on
// blanks, so a Windows build runs as "scripts/wine-run fileshelf.exe"),
// defaulting to the native build. With FILESHELF_CONSOLE_CRLF=1 the console
// streams' CR LF become LF before comparison, as a Windows console program
// writes them in text mode; files are always compared as they are.
#pragma once

#include <functional>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tests/column_texts.h"
#include "tests/helpers.h"

namespace e2e {

// A run in progress, as a whileRunning callback sees it.
struct Running {
  int pid = 0;          // the program's process
  std::string folder;   // the run's folder
  std::string outPath;  // the file that receives standard output
  std::string errPath;  // the file that receives standard error
};

// What one run left behind.
struct Outcome {
  std::string out;     // standard output
  std::string err;     // standard error
  int status = -1;     // exit status; 128 + signal when killed
  std::string folder;  // the run's folder, kept until the next run
};

// An optional text: a null pointer gives none, any string gives one.
struct OptionalText {
  bool given = false;
  std::string text;
  OptionalText() = default;
  OptionalText(std::nullptr_t) {}
  OptionalText(const char* value)
      : given(value != nullptr), text(value ? value : "") {}
  OptionalText(std::string value) : given(true), text(std::move(value)) {}
};

// One run: the arguments after the program name, and what the folder holds
// before it.
struct Invocation {
  std::vector<std::string> args = {};
  // SQL run on a new fileshelf.db in the folder before the run; null: no
  // database file is made.
  const char* setupSql = nullptr;
  // The stand-in's catalogue as JSON text; null leaves WILDCAT_CATALOGUE
  // unset (the server is unreachable).
  OptionalText catalogue = {};
  // Anything else to lay into the folder before the run.
  std::function<void(const std::string& folder)> prepare = {};
  // Hold an exclusive lock on fileshelf.db, from another connection, for
  // the whole run.
  bool lockDatabase = false;
  // Run in this folder of an earlier outcome instead of a fresh one, to
  // chain runs; setupSql then still applies to its fileshelf.db.
  std::string folder = {};
  // The program's command instead of FILESHELF_PROGRAM's, to run two
  // builds side by side.
  std::string program = {};
  // Runs in the child process right before the program starts, with its
  // streams and folder already in place: resource limits, signal
  // dispositions, another user. Returning false ends the child with 126.
  std::function<bool()> inChild = {};
  // Standard error into the file of standard output, as a nightly job's
  // "> log 2>&1" makes it: Outcome::out is then the whole log, in the
  // order the bytes reached it, and Outcome::err is empty.
  bool oneLog = false;
  // Runs in the test process while the program runs (to take a lock, or
  // to kill it, at a chosen point); the harness waits for the program once
  // it returns.
  std::function<void(const Running& running)> whileRunning = {};
};

// Waits until the running program's standard output (or, with `error`,
// its standard error) holds `text` at least `count` times, or the program
// has ended, or `seconds` have passed. Returns whether the text showed.
bool waitForText(const Running& running, const std::string& text, int count = 1,
                 bool error = false, double seconds = 120);

// The bundled demo catalogue's JSON text.
std::string demoCatalogue();

// The native build this harness was built with.
std::string nativeProgram();

// The words of `text`, split on blanks, as a command is.
std::vector<std::string> words(const std::string& text);

// The name under which the program under test loads its client library:
// wcsrv2.dll or libwcsrv2.so.
std::string libraryName();

// The client library of the build under test: the stand-in beside the
// program, or with `variant` its copy in variants/<variant>/ (built for the
// tests: "incomplete" lacks calls, "decorated" exports 32-bit decorated
// names only). "" when the build has no such file.
std::string builtLibrary(const std::string& variant = "");

// Copies the program under test into a fresh folder of its own, with
// `library` beside it under the name the program loads (wcsrv2.dll or
// libwcsrv2.so), or with no client library when `library` is "". Returns
// the command that runs the copy, for Invocation::program.
std::string programCopy(const std::string& library);

// Runs the program once in a fresh temporary folder.
Outcome runProgram(const Invocation& run);

// Runs each of `runs` as runProgram does, `atOnce` of them at the same
// time, each in its folder; the outcomes in the order of `runs`. Their
// whileRunning is not called.
std::vector<Outcome> runPrograms(const std::vector<Invocation>& runs,
                                 int atOnce);

// The rows that `sql` gives on the folder's fileshelf.db, one line per row,
// values joined by '|', NULL as "NULL"; "<no database>" when the file is
// absent and "<error: ...>" when the query fails.
// With `writable`, the connection may write, as the next run of the
// program would open it: a journal left by a killed run is rolled back.
std::string queryDatabase(const std::string& folder, const char* sql,
                          bool writable = false);

// How the rows of `got` (queryDatabase form, one line per row) differ
// from `expected`: one line for each expected row that the result lacks
// and for each result row that was not expected, with its number; rows in
// common, in order, are not named. "" when the texts are equal.
std::string rowDifference(const std::string& expected, const std::string& got);

// The bytes of a file in the folder; "<absent>" when it does not exist.
std::string readFile(const std::string& folder, const char* name);

// Writes `bytes` to a file in the folder.
void writeFile(const std::string& folder, const char* name,
               const std::string& bytes);

// Replaces the figures of the Runtime and Rate lines with '#', for runs
// whose timing is not under the test's control.
std::string maskTiming(const std::string& out);

// The banner every run prints first.
std::string banner();

// Whether Debian's sqlite3 shell, a tool of the tests, is on PATH.
bool haveSqliteShell();

// Runs "sqlite3 ARGUMENTS" in `folder` through /bin/sh (ARGUMENTS are shell
// words, redirections included) and returns its standard output; `ok`
// says whether it ended with status 0.
std::string runSqliteShell(const std::string& folder,
                           const std::string& arguments, bool& ok);

// Whether FILESHELF_PROGRAM names another build than the native one (the
// Windows program under Wine): the process the harness starts is then not
// the program itself, and its command line crosses a conversion.
bool otherBuild();

// An absolute path as the program under test names it: under Wine the
// Unix path on drive Z:.
std::string asTheProgramSeesIt(const std::string& path);

// Fixtures for Invocation::prepare. A fileshelf.db that is 4096 bytes of
// 'x', not a database; and a fileshelf.db whose folder entry points
// nowhere, so that it can be neither opened nor created, whoever runs the
// program.
void notADatabase(const std::string& folder);
void unopenableDatabase(const std::string& folder);

// Every column a run writes, in the insert's order, without the id and the
// mark, one line per row in fileid order; and the same with `syncflag`
// behind them.
inline constexpr ColumnText valuesQueryText =
    ColumnText().add("select ").addNames().add(" from files order by fileid");
inline constexpr const char* valuesQuery = valuesQueryText.text;
inline constexpr ColumnText valuesAndMarkQueryText =
    ColumnText().add("select ").addNames().add(
        ",syncflag from files order by fileid");
inline constexpr const char* valuesAndMarkQuery = valuesAndMarkQueryText.text;

}  // namespace e2e

// Skips the current test when another build is under test (otherBuild):
// for what only POSIX control of the program itself can do.
#define SKIP_UNLESS_NATIVE(why)                                       \
  do {                                                                \
    if (::e2e::otherBuild())                                          \
      GTEST_SKIP() << why << ": POSIX control of the program itself"; \
  } while (0)
