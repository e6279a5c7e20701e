// The export and sync run: one pass over the server's file records that
// writes each as a `files` row, with progress, sweep and timing report.
#pragma once

#include <cstdint>

// Full rebuilds `files` from scratch; Sync updates it in place.
enum ExportMode { Full = 0, Sync = 1 };

// Runs the pass in `mode`. REQUIRES: the catalogue open and the server
// link up. Returns after the report; a failing delete, vacuum, marking,
// update or sweep ends through the SQL failure exit, while a failing insert
// is reported and the run goes on. When one or more records could not be
// written, one Error line on standard output after the walk gives their
// count and what follows from it. A sync in which a record could be neither
// looked up nor inserted leaves the sweep out, so that no row of a file the
// server still has is deleted; the next sync settles the marks.
// Returns the exit status that the run calls for: 0 when it wrote every
// record it fetched (skipped records are none of its), 1 when it could not
// write one or more. A scheduler reads a night by its status, so the
// sequences of /e, /q and /u end with this one after their Close line.
int exportFiles(ExportMode mode);

// --- For tests -------------------------------------------------------------
// What the program uses only inside this module, declared for the tests.

// Prints the Runtime and Rate lines of a run over `total` records between
// the wall-clock readings `startClock` and `endClock` (whole seconds). Each
// reading counts by its low 32 bits as a signed number; the runtime is
// their difference taken modulo 2^32 and shown signed, so a clock set back
// shows a negative runtime and, divided unsigned, a rate of 0. Equal
// readings show a runtime of 0 and the total as the rate.
void printRunTime(int64_t startClock, int64_t endClock, uint32_t total);
