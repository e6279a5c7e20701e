// Inside the platform layer only: what the seam on SQLite's file calls
// asks of a file that is already open beyond its facts (openFileFacts),
// and the texts of Windows' calls that both take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

#ifdef _WIN32
// UTF-8 text as the system's wide characters, and `size` wide characters
// back as UTF-8.
std::wstring wide(const std::string& text);
std::string utf8(const wchar_t* text, size_t size);

// Whether the file open as `file` lies in the held folder `folder`, by the
// final paths of the two handles: the folder that the system reached the
// file in, every reparse point followed, is the one held. Sets
// `inFolder`; fails when the system will not say.
bool openFileInFolder(intptr_t file, const HeldFolder& folder, bool* inFolder,
                      std::string* error);
#endif
