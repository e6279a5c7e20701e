// The one way a run ends in failure. Every step that meets a fatal failure
// ends the process here, so the order of what reaches the console is the
// same everywhere.
#pragma once

#include <cstdio>

// Flushes standard output (so that in a log of both streams the message
// follows the lines of the steps before it), prints `format` and its
// arguments on `stream`, and ends the process with exit status 1.
[[noreturn]] void fatal(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
