// The bottom of the program: the one way a run ends in failure, and the
// report of an error after which the run goes on. Every folder may
// include this one; it includes nothing of the program.
//
// Which stream a line goes to, for every line of the program:
// - the program's own lines go to standard output: the steps' lines, the
//   usage lines, and the "Error: " lines, whether the run ends after them
//   or goes on (the count of file records that could not be written, the
//   publish step's lines, the page's write failure);
// - SQL error texts ("SQL error: ...", and the longer texts of the same
//   kind) go to standard error, through reportError.
// Two exceptions, both on standard error: "Error: out of memory", written
// when nothing more may be allocated, and the client library's line
// before "Error: Could not Connect to Wildcat! Server" (wildcat/server.cc),
// so that the standard output of a failed connect, which operators'
// scripts match, stays the bytes it has always been.
//
// Standard output is flushed before anything reaches standard error, so
// that in a log of both streams ("> log 2>&1") every line follows the
// lines of the steps before it: fatal and reportError flush it, and the
// one other flush before something may reach standard error is the
// connect step's, before the client library runs (wildcat/server.cc).
#pragma once

#include <cstdio>

#if defined(__GNUC__)
#define FILESHELF_PRINTF(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define FILESHELF_PRINTF(formatIndex, firstArgument)
#endif

// The one way a run ends in failure. Runs what steps registered with
// atFailingEnd (whose lines, if any, so come first), flushes standard
// output, prints `format` and its arguments on `stream` (standard output
// but for the exceptions above), and ends the process with exit status 1.
// Nothing else is undone: what a run opened is released by the process's
// end.
[[noreturn]] void fatal(FILE* stream, const char* format, ...)
    FILESHELF_PRINTF(2, 3);

// Registers `undo` to run once when the run ends through fatal, before its
// message: a step that makes something that must not outlive a failed run
// (the publish step's private copy, the catalogue's open connection with
// its journal) registers its removal before it makes it, and takes it
// back with cancelAtFailingEnd when it no longer holds it. Every action
// registered runs, the latest first, each taken off the list before it runs, so
// that a fatal end inside one (an allocation that fails) runs the others and
// never the same one twice. The list is a fixed array, so that registering
// allocates nothing and the failing end runs after allocation failures too; a
// registration past its room (maxFailingEnds) is a fault of the program: it
// ends the run through fatal, running the actions already registered. Null
// registers nothing. The message's arguments must not be what an action
// releases.
constexpr int maxFailingEnds = 8;
void atFailingEnd(void (*undo)());

// Takes back the latest registration of `undo`, wherever it stands in the
// list; nothing when `undo` is not registered.
void cancelAtFailingEnd(void (*undo)());

// Flushes standard output and prints `format` and its arguments on
// standard error, for an SQL error text or the client library's line
// above; the run goes on.
void reportError(const char* format, ...) FILESHELF_PRINTF(1, 2);
