// Inside the platform layer only: the identity of a file that is already
// open, which the platform files and the seam on SQLite's file calls
// both take from the same making.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Sets `identity` to that of the open file `file` (a descriptor on POSIX,
// a HANDLE on Windows). On failure the system's own code (errno, the last
// error) is left as the call set it, and `error` holds its text.
bool openFileIdentity(intptr_t file, FileIdentity* identity,
                      std::string* error);
