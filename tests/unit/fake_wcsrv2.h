// A test's own client library: GetFileArea serves the areas a test lays
// in, the other calls report failure. Linked instead of the stand-in, so a
// unit test controls every byte the conversion reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fake {
// Area number to the 80-byte name room's bytes; an absent number fails.
extern std::map<int32_t, std::string> areaNames;
// How many times GetFileArea was called, and with which area last.
extern int areaCalls;
extern int32_t lastArea;
}  // namespace fake
