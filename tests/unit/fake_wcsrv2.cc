/*
 * Stands in for the client library at link time. GetFileArea answers from the areaNames map that a
 * test fills and records each call in two globals; the other calls return 0. The globals persist
 * between tests.
 */
#include "tests/unit/fake_wcsrv2.h"

#include <cstring>

#include "wildcat/wcsrv2.h"

namespace fake {
std::map<int32_t, std::string> areaNames;
int areaCalls = 0;
int32_t lastArea = 0;
}  // namespace fake

extern "C" {
WcBool WCSRV2_CALL WildcatServerConnect(const char*) { return 0; }
WcBool WCSRV2_CALL WildcatServerCreateContext() { return 0; }
WcBool WCSRV2_CALL LoginSystem() { return 0; }
WcBool WCSRV2_CALL WildcatServerDeleteContext() { return 0; }
uint32_t WCSRV2_CALL GetTotalFiles() { return 0; }
WcBool WCSRV2_CALL GetFirstFileRec(int32_t, FileRec*, uint32_t*) { return 0; }
WcBool WCSRV2_CALL GetNextFileRec(int32_t, FileRec*, uint32_t*) { return 0; }
WcBool WCSRV2_CALL GetFullFileRec(FileRec*, FullFileRec*) { return 0; }

WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec) {
  // Counted before the lookup, so calls for absent areas show up too.
  ++fake::areaCalls;
  fake::lastArea = area;
  auto found = fake::areaNames.find(area);
  if (found == fake::areaNames.end()) return 0;
  std::memset(rec->bytes, 0x5a, sizeof rec->bytes);  // noise around the name
  // Zeroing the room first terminates and pads any name shorter than it.
  std::memset(rec->bytes + wcfield::areaName, 0, wcfield::areaNameRoom);
  std::memcpy(rec->bytes + wcfield::areaName, found->second.data(),
              found->second.size());
  return 1;
}
}
