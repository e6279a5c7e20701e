// Inside the platform layer only: what the seam on SQLite's file calls
// asks of a file that is already open beyond its facts (openFileFacts).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

#ifdef _WIN32
// Whether the file open as `file` lies in the held folder `folder`, by the
// final paths of the two handles: the folder that the system reached the
// file in, every reparse point followed, is the one held. Sets
// `inFolder`; fails when the system will not say.
bool openFileInFolder(intptr_t file, const HeldFolder& folder, bool* inFolder,
                      std::string* error);
#endif
