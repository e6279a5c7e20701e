// The way out of a failed run and its non-fatal twin, written once.
#include "base/report.h"

#include <cstdarg>
#include <cstdlib>

namespace {

// What a step registered to run at a failing end; null for nothing. Taken
// (and so cleared) by fatal before it runs it, so that a fatal failure
// inside it (an allocation that fails) does not run it again.
void (*failingEndUndo)() = nullptr;

void flushThenPrint(FILE* stream, const char* format, va_list args) {
  fflush(stdout);
  vfprintf(stream, format, args);
}

}  // namespace

void atFailingEnd(void (*undo)()) { failingEndUndo = undo; }

void fatal(FILE* stream, const char* format, ...) {
  void (*const undo)() = failingEndUndo;
  failingEndUndo = nullptr;
  if (undo) undo();
  va_list args;
  va_start(args, format);
  flushThenPrint(stream, format, args);
  va_end(args);
  exit(1);
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  flushThenPrint(stderr, format, args);
  va_end(args);
}
