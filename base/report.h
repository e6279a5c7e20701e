// The bottom of the program: the two ways a step reports a failure on the
// console, the fatal one and the one after which the run goes on. Every
// folder may include this one; it includes nothing of the program.
//
// Both flush standard output before they write, so that in a log of both
// streams ("> log 2>&1") every message follows the lines of the steps
// before it. The program's errors go through them, but for the publish's
// own lines, which catalogue/publish.cc prints on standard output itself,
// ending a failed publish in publishFailureExit. The one other flush
// before something may reach standard error is the connect step's, before
// the client library runs, which may speak there of its own
// (wildcat/server.cc).
#pragma once

#include <cstdio>

#if defined(__GNUC__)
#define FILESHELF_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define FILESHELF_PRINTF(formatIndex, firstArgument)
#endif

// Flushes standard output, prints `format` and its arguments on `stream`,
// and ends the process with exit status 1.
[[noreturn]] void fatal(FILE* stream, const char* format, ...)
    FILESHELF_PRINTF(2, 3);

// Flushes standard output and prints `format` and its arguments on
// standard error; the run goes on.
void reportError(const char* format, ...) FILESHELF_PRINTF(1, 2);
