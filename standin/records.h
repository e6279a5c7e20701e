// The writers of the client library's record fields, little-endian at the
// offsets of wildcat/wcsrv2.h: the stand-in fills its records with them,
// and the tests build records byte by byte. The program only reads
// records, with the readers beside the offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wildcat/wcsrv2.h"

inline void writeU32(unsigned char* record, size_t offset, uint32_t value) {
  unsigned char* p = record + offset;
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
  p[2] = (unsigned char)(value >> 16);
  p[3] = (unsigned char)(value >> 24);
}

inline void writeU64(unsigned char* record, size_t offset, uint64_t value) {
  writeU32(record, offset, uint32_t(value));
  writeU32(record, offset + 4, uint32_t(value >> 32));
}
