// What the fault tests share: the checks every faulted run is held to, the
// big catalogue and its clean export that mid-run faults are held against,
// and the control of the child process that some faults need (another
// user, a copy of the program that user can reach).
//
// Every fault test checks the console and the exit status, that the
// database passes PRAGMA integrity_check afterwards, and which rows it
// holds: every row it held before, or that the run had committed, must
// still be there, apart from the rows that the run deletes by design (an
// export empties the table first; a sync sweeps the rows of files that the
// server did not deliver).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"

namespace e2e {

// Runs `sql` through a connection that may write, as the next run of the
// program would open it: a journal left by a killed run is rolled back
// first. Rows as queryDatabase gives them.
std::string queryWritable(const std::string& folder, const char* sql);

// PRAGMA integrity_check on the folder's fileshelf.db: "ok\n" when sound.
std::string integrity(const std::string& folder);

std::vector<std::string> lines(const std::string& text);
// How often `part` occurs in `text`.
size_t count(const std::string& text, const std::string& part);
std::string repeat(const std::string& text, size_t times);

// --- Control of the child process ----------------------------------------

// Makes `run` run as an unprivileged user, with a copy of the program that
// this user can reach: root may write whatever it likes, so only another
// user meets a read-only file or folder. The folders on the way to the
// run's folder must be opened with openPathToFolder.
void runAsNobody(Invocation& run);
// The harness makes its folders for root alone; the user must reach the
// run's folder and the catalogue beside it.
void openPathToFolder(const std::string& work);
// Gives the file or folder to that user.
void giveToNobody(const std::string& path);
// For Invocation::inChild: no file that the process writes may grow past
// `bytes`, and SIGXFSZ is ignored, so that the write that would is refused
// (EFBIG) instead of ending the process: a full disk. Returns whether the
// limit was set.
bool limitFileSize(size_t bytes);

// --- The big catalogue ----------------------------------------------------

// A larger catalogue, so that a run lasts long enough to be interfered
// with after its progress line shows: every record is its own commit.
constexpr int bigTotal = 1000;
// `total` generated files, numbered from `first`.
std::string bigCatalogue(int first = 0, int total = bigTotal);

// A clean export of the big catalogue (of `total` files), made once: the
// rows every faulted run is held against, and a database to start syncs
// from.
struct Reference {
  std::string folder;
  std::vector<std::string> rows;  // valuesQuery, one line per record
};
const Reference& reference(int total = bigTotal);
void copyReferenceDatabase(const std::string& folder);

// The rows the folder's database holds, in the reference's form.
std::vector<std::string> rowsOf(const std::string& folder);

// Where `rows` is `all` with some records left out (the records whose
// statements failed while the fault lasted), each row whole and in walk
// order: returns how many are missing, or -1 when the rows are anything
// else.
int missingFrom(const std::vector<std::string>& rows,
                const std::vector<std::string>& all);
bool isPrefix(const std::vector<std::string>& rows,
              const std::vector<std::string>& all);

// A sync of the big catalogue (or `catalogue`, of `total` files) with
// nothing in its way, in the folder of an earlier run: checks that it runs
// whole and clean, with status 0, and returns its outcome.
Outcome syncAgain(const std::string& folder,
                  const std::string& catalogue = bigCatalogue(),
                  int total = bigTotal);

// --- Console texts of faulted runs ----------------------------------------

inline const char* const progressStart = "% Done:  0";
inline const char* const lockedLine = "SQL error: database is locked\n";

// Holds the standard error of a run whose statements met another
// process's lock: nothing but lock lines, at least `atLeast` of them.
// Returns how many there were: the records that the run could not write,
// which the line after its walk (unwrittenLine) counts.
size_t expectLockLines(const Outcome& got, size_t atLeast);

// The lines of /e and /u up to the statement that empties or marks the
// table.
extern const std::string exportDelete;
extern const std::string syncReset;

}  // namespace e2e
