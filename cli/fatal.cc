// The fatal path, written once.
#include "cli/fatal.h"

#include <cstdarg>
#include <cstdlib>

void fatal(FILE* stream, const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
  exit(1);
}
