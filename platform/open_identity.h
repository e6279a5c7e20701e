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

#ifdef _WIN32
// Whether the file open as `file` lies in the held folder `folder`, by the
// final paths of the two handles: the folder that the system reached the
// file in, every reparse point followed, is the one held. Sets
// `inFolder`; fails when the system will not say.
bool openFileInFolder(intptr_t file, const HeldFolder& folder, bool* inFolder,
                      std::string* error);
#endif
