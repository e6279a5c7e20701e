// The export and sync run: one pass over the server's file records that
// writes each as a `files` row, with progress, sweep and timing report.
#pragma once

#include <cstdint>

// Full rebuilds `files` from scratch; Sync updates it in place.
enum ExportMode { Full = 0, Sync = 1 };

// The fileid that the sync lookup found, 0 for none. Set by exportFiles
// before each lookup and by captureFileId, SQLite's row callback, which is
// why it is process-wide. 64 bits, as SQLite's keys are: ids only grow,
// and a catalogue exported nightly passes 2^31 within years.
extern int64_t foundFileId;

// Runs the pass in `mode`. REQUIRES: the catalogue open and the server
// link up. Returns 0 after the report; a failing delete, vacuum, marking,
// update or sweep ends through the SQL failure exit, while a failing insert
// is reported and the run goes on. A sync in which a record could be
// neither looked up nor inserted leaves the sweep out, so that no row of a
// file the server still has is deleted; the next sync settles the marks.
int exportFiles(ExportMode mode);

// Row callback of the sync lookup: takes the fileid of each row returned,
// so the last row's wins. Returns 0.
int captureFileId(void* context, int columns, char** values, char** names);
