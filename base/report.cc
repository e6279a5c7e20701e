// The fatal path and its non-fatal twin, written once.
#include "base/report.h"

#include <cstdarg>
#include <cstdlib>

namespace {

void flushThenPrint(FILE* stream, const char* format, va_list args) {
  fflush(stdout);
  // Leaves `args` indeterminate, so the callers do nothing with it afterwards but va_end.
  vfprintf(stream, format, args);
}

}  // namespace

void fatal(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  flushThenPrint(stream, format, args);
  va_end(args);
  // exit flushes the stdio buffers, so a message still buffered in `stream` is written out.
  exit(1);
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  flushThenPrint(stderr, format, args);
  va_end(args);
}
