// The way out of a failed run and its non-fatal twin, written once.
#include "base/report.h"

#include <cstdarg>
#include <cstdlib>

namespace {

// What steps registered to run at a failing end, in the order of their
// registrations; fatal takes the last one off before it runs it.
void (*failingEnds[maxFailingEnds])();
int failingEndCount = 0;

void flushThenPrint(FILE* stream, const char* format, va_list args) {
  fflush(stdout);
  // Leaves `args` indeterminate, so the callers do nothing with it afterwards but va_end.
  vfprintf(stream, format, args);
}

}  // namespace

void atFailingEnd(void (*undo)()) {
  if (!undo) return;
  if (failingEndCount == maxFailingEnds)
    fatal(stdout, "Error: too many actions registered for a failing end\n");
  failingEnds[failingEndCount++] = undo;
}

void cancelAtFailingEnd(void (*undo)()) {
  for (int at = failingEndCount - 1; at >= 0; --at) {
    if (failingEnds[at] != undo) continue;
    for (int next = at + 1; next < failingEndCount; ++next)
      failingEnds[next - 1] = failingEnds[next];
    --failingEndCount;
    return;
  }
}

void fatal(FILE* stream, const char* format, ...) {
  while (failingEndCount > 0) failingEnds[--failingEndCount]();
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
