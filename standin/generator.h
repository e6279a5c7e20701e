// Generated catalogue records: record i is a pure function of its index i,
// made into the caller's buffer when the walk reaches it and held nowhere,
// so a catalogue of any size costs no memory. No heap allocation and no
// formatting library is used per record.
//
// Rules of the generator:
// - area = 1 + i % 20; the 20 areas have BBS-era names (areaName).
// - file name = stem + decimal number + "." + extension, where the stem
//   (letters, and an apostrophe in a few) is slot (i / 20) % 8 of the
//   area's stem table and the number is i / 160 + 10. The stem has no
//   digit, so name and area give back i: (file name, area) pairs are
//   distinct. Slot 7 of every area is README.TXT, so the same file name
//   appears in all 20 areas.
// - texts are bytes, CP437 where not ASCII: about 1 in 5 descriptions hold
//   a single quote, about 1 in 7 end in blanks, 1 in 3 records have a long
//   description of 3 to 12 lines (with the flag set), a few uploaders and
//   area names hold a quote or an accented CP437 byte.
// - dates are FILETIME counts from 1990 to 2023, in whole even seconds;
//   the last access is never before the file's date.
#pragma once

#include <cstdint>

#include "wildcat/wcsrv2.h"

namespace standin {
namespace generator {

constexpr int32_t areaCount = 20;

// The name of generated area `area` (1 to 20), or null for any other.
const char* areaName(int32_t area);

// Fill the records of generated record `index`; every byte is written.
void fillFileRec(uint64_t index, FileRec& rec);
void fillFullFileRec(uint64_t index, FullFileRec& full);

}  // namespace generator
}  // namespace standin
