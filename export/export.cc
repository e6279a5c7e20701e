// The export and sync run. Every statement is a complete text built with
// sqlite3_mprintf and %q and run on its own in autocommit (runStatement,
// which fails a text that could not be built), so a run that stops midway
// keeps every row it wrote. The walk over the records (progress, timing)
// is one function; what each mode writes before, during and after it is
// a row of modeWrites.
#include "export/export.h"

#include <cstdio>
#include <string>

#include <sqlite3.h>

#include "base/report.h"
#include "catalogue/catalogue.h"
#include "export/columns.h"
#include "export/rowvalues.h"
#include "platform/platform.h"
#include "wildcat/wcsrv2.h"

namespace {

// The fileid that the sync lookup found, as SQLite gave its text: decimal
// digits of a 64-bit key, a '-' before them for a key below zero that an
// operator's insert gave. Empty or "0" for none, 0 being no id the table
// issues. Set by syncRow before each lookup and by captureFileId, the
// lookup's row callback, and read by syncRow after it: runStatement gives
// every callback a null context, so the callback's result lives here. The
// update takes the text as it is, so the id is never parsed or printed.
std::string foundFileId;

const char* const lookupSql =
    "select fileid from files where filename = '%q' and area = '%q'";

const char* const updateSql =
    "update files set description='%q',longdescription='%q',"
    "lastaccesseddate='%q',lastaccessedtime='%q',downloads='%q',"
    "syncflag='0' where fileid = '%q'";

// Row callback of the sync lookup: takes the fileid of each row returned,
// so the last row's wins. Returns 0.
int captureFileId(void* /*context*/, int columns, char** values,
                  char** /*names*/) {
  for (int i = 0; i < columns; ++i) foundFileId = values[i] ? values[i] : "";
  return 0;
}

// What the SQL error report adds when the step that empties or marks the
// table fails, its first statement on `files`: the table may not exist yet.
const char* const missingTableHint = " - *** Did you Run FILESHELF /c yet? ***";

// Runs a whole-table statement of the run; failure ends it, the report
// followed by `hint`.
void runOrExit(const char* sql, const char* hint = "") {
  if (!runStatement(sql)) sqlFailureExit(hint);
}

// What became of a record.
enum RowOutcome {
  Written,     // its row updated, or a new row inserted
  NotWritten,  // the insert failed (after a lookup, in a sync, that found
               // no row)
  RowUnknown,  // the insert failed after a failed lookup: a row of this
               // file may still be in the table, still marked, and only
               // the sweep would take it away
};

// Inserts the record as a new row; a failed insert is reported and the
// run goes on.
RowOutcome insertRow(const RowValues& row) {
  // Every column of the table, each value a quoted text literal.
  static const std::string insertSql = "insert into files (" + columnNames() +
                                       ") VALUES (" + eachColumn("'%q'") + ")";
#define VALUE_ARGUMENT(column) , row.column.c_str()
  char* sql = sqlite3_mprintf(insertSql.c_str() ROW_COLUMNS(VALUE_ARGUMENT));
#undef VALUE_ARGUMENT
  const bool inserted = runStatement(sql);
  if (!inserted) reportSqlError();
  sqlite3_free(sql);
  return inserted ? Written : NotWritten;
}

// Updates the row that mirrors the file, or inserts one when none does.
// A failed statement of a record, and what follows from it:
//
//   statement  reported        the record                   the run
//   ---------  --------------  ---------------------------  ----------------
//   lookup     no (released)   goes in as a new row         goes on
//   insert     its SQL error   NotWritten after a lookup    goes on, ends
//                              that ran, RowUnknown after   with status 1;
//                              one that failed              RowUnknown keeps
//                                                           the sweep back
//   update     its SQL error   its row stays marked         ends: the SQL
//                                                           failure exit
RowOutcome syncRow(const RowValues& row) {
  foundFileId.clear();
  char* lookup =
      sqlite3_mprintf(lookupSql, row.filename.c_str(), row.area.c_str());
  const bool lookedUp = runStatement(lookup, captureFileId);
  sqlite3_free(lookup);
  // A statement that ran leaves no error text to release.
  if (!lookedUp) releaseSqlError();
  if (foundFileId.empty() || foundFileId == "0") {
    const RowOutcome inserted = insertRow(row);
    return inserted == Written || lookedUp ? inserted : RowUnknown;
  }
  char* sql = sqlite3_mprintf(
      updateSql, row.description.c_str(), row.longdescription.c_str(),
      row.lastaccesseddate.c_str(), row.lastaccessedtime.c_str(),
      row.downloads.c_str(), foundFileId.c_str());
  const bool updated = runStatement(sql);
  sqlite3_free(sql);
  if (!updated) sqlFailureExit();
  return Written;
}

// An export empties the table and compacts the file before its walk.
// Kept: the run's own Delete and Vacuum lines, not vacuumCatalogue's (no
// opening line, another success text), as export logs always read.
void emptyTable() {
  printf("Delete:  IF EXISTS Delete Records from Files Table\n");
  runOrExit("DELETE FROM files;", missingTableHint);
  runOrExit("VACUUM;");
  printf("Vacuum:  Successfully Vacuumed fileshelf.db\n");
}

// A sync marks every row before its walk; each row it writes loses its
// mark.
void markRows() {
  printf("Reset:   Resetting Files Table Syncflag\n");
  runOrExit("UPDATE files SET syncflag = 1;", missingTableHint);
  printf("Set:     Successfully Set Files Table Syncflag\n");
}

// After its walk a sync deletes the rows still marked, the files that are
// gone, unless a record went unwritten with its row unknown: the sweep
// would then delete the row of a file that the server still has, so the
// run leaves every marked row for the next sync to settle.
void sweepRows(bool sweepIsSafe) {
  printf("\nDelete:  Delete file records NO LONGER in Wildcat Files.dat");
  if (sweepIsSafe) runOrExit("DELETE FROM files WHERE syncflag = 1;");
}

// What each mode writes: its step on the whole table before the walk,
// each record's row, its step after the walk (or none), and what follows
// from records that it could not write, with the sweep run or kept back.
struct ModeWrites {
  void (*before)();
  RowOutcome (*write)(const RowValues& row);
  void (*after)(bool sweepIsSafe);
  const char* unwrittenSwept;
  const char* unwrittenKept;
};

// By ExportMode.
const ModeWrites modeWrites[] = {
    {emptyTable, insertRow, nullptr,
     "the table lacks them until the next /e or /u",
     "the table lacks them until the next /e or /u"},
    {markRows, syncRow, sweepRows, "the next /u writes them",
     "the rows of files that are gone were kept, and the next /u settles "
     "them"},
};

// What the walk's writes came to, for the count line, the sweep and the
// status.
struct WriteTally {
  // The records that could not be written (a failed insert).
  uint32_t unwritten = 0;
  // False once a record went unwritten with its row unknown.
  bool sweepIsSafe = true;
};

// The walk over the server's file records: the Count and Working lines and
// the progress marks, every 5 % of `total`, and each record whose full
// record the server gives handed to `write` as its row values; the three
// records and the row values are made once and reused for every record.
// Sets `startClock` to the wall clock at the walk's start and returns
// true; returns false when the server gave no first record (there was no
// walk).
bool walkRecords(uint32_t total, RowOutcome (*write)(const RowValues&),
                 WriteTally& tally, int64_t* startClock) {
  FileRec rec{};
  FullFileRec full{};
  RowValues row;
  uint32_t walk = 0;
  if (!GetFirstFileRec(0, &rec, &walk)) return false;
  int32_t processed = 0;
  uint32_t nextMark = 5;
  uint32_t threshold = total * nextMark / 100;
  // Kept: the unsigned total printed with %d, as the logs have always
  // shown it (a total past 2^31 would show negative).
  printf("Count:   Retrieved Total File Count of: %d\n", int32_t(total));
  printf("Working: Please Wait\n");
  // Kept as written: the same bytes as "%% Done:  0", in the form the
  // program has always had; no conversion is missing.
  printf("%s Done:  0", "%");
  // Flushed so that a run killed, or a client library that crashes, before
  // the first mark leaves a log that shows the walk had begun.
  fflush(stdout);
  *startClock = clockSeconds();
  do {
    if (!GetFullFileRec(&rec, &full)) continue;
    ++processed;
    // Kept: the signed count held to the unsigned threshold, as the
    // progress line has always counted (it would wrap past 2^31 records).
    if (uint32_t(processed) == threshold) {
      printf("-%u", nextMark);
      // Flushed so that a log (a file, not a console) shows how far the
      // walk came when the run stops before its end.
      fflush(stdout);
      nextMark += 5;
      threshold = total * nextMark / 100;
    }
    buildRowValues(rec, full, row);
    const RowOutcome outcome = write(row);
    if (outcome != Written) ++tally.unwritten;
    if (outcome == RowUnknown) tally.sweepIsSafe = false;
  } while (GetNextFileRec(0, &rec, &walk));
  return true;
}

}  // namespace

void printRunTime(int64_t startClock, int64_t endClock, uint32_t total) {
  // Kept: the 32-bit wrap of the readings and %d of the unsigned runtime
  // and rate are what operators' logs have always shown.
  const int32_t start = int32_t(uint32_t(startClock));
  const int32_t end = int32_t(uint32_t(endClock));
  if (start == end) {
    printf("Runtime: 0 Seconds\n");
    printf("Rate:    %d recs per second\n", int32_t(total));
  } else {
    const uint32_t seconds = uint32_t(end) - uint32_t(start);
    printf("Runtime: %d Seconds\n", int32_t(seconds));
    printf("Rate:    %d recs per second\n", int32_t(total / seconds));
  }
}

int exportFiles(ExportMode mode) {
  const ModeWrites& writes = modeWrites[mode];
  writes.before();
  const uint32_t total = GetTotalFiles();
  WriteTally tally;
  int64_t startClock = 0;
  const bool started = walkRecords(total, writes.write, tally, &startClock);

  // Said right after the walk, closing its progress line as the next
  // message does, so that it stands below the SQL errors it sums up and
  // above the Delete line, which a log would otherwise show as a sweep
  // that ran. Like every message after the progress line it begins with
  // its line feed, and the next message's closes it.
  if (tally.unwritten > 0)
    printf("\nError: %u file record%s could not be written: %s",
           tally.unwritten, tally.unwritten == 1 ? "" : "s",
           tally.sweepIsSafe ? writes.unwrittenSwept : writes.unwrittenKept);

  if (writes.after) writes.after(tally.sweepIsSafe);

  const int64_t endClock = clockSeconds();
  printf("\nResult:  Done\n");
  // With no record there was no start: the run took no measurable time.
  printRunTime(started ? startClock : endClock, endClock, total);
  return tally.unwritten > 0 ? 1 : 0;
}
