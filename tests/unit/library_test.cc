// The client library's side of the search: what a file's first bytes say
// it is, and the names its calls are looked up under. The platform layer's
// folders, files and paths that the search is built from are tested with
// the platform's other calls (platform_test.cc).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wildcat/library.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// The first bytes of this test program's own file: a real header of the
// format and machine that the program loads.
std::string ownHeader() {
#ifdef _WIN32
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  FILE* file = length && length < 4096 ? _wfopen(path, L"rb") : nullptr;
#else
  FILE* file = std::fopen("/proc/self/exe", "rb");
#endif
  std::string bytes(4096, '\0');
  const size_t got = file ? std::fread(&bytes[0], 1, bytes.size(), file) : 0;
  if (file) std::fclose(file);
  bytes.resize(got);
  return bytes;
}

// `bytes` with the 16-bit little-endian value at `at` replaced.
std::string patched(std::string bytes, size_t at, unsigned value) {
  if (bytes.size() >= at + 2) {
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char(value >> 8);
  }
  return bytes;
}

std::string withByte(std::string bytes, size_t at, char value) {
  if (bytes.size() > at) bytes[at] = value;
  return bytes;
}

// A bare PE header of `machine`: the DOS header pointing to "PE\0\0" at
// 0x40, the machine field behind it.
std::string peHeader(unsigned machine) {
  std::string bytes(0x80, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 4, "PE\0\0", 4);
  return patched(bytes, 0x44, machine);
}

// A bare ELF header of 64 bits, little-endian, for x86-64.
std::string elfHeader() {
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "\x7f" "ELF");
  bytes[4] = 2;
  bytes[5] = 1;
  return patched(bytes, 18, 62);
}

TEST(LibraryHeader, TellsTheOtherWidthOnlyFromAPeOfTheOtherMachine) {
  const std::string own = ownHeader();
  ASSERT_GE(own.size(), 0x40u) << "cannot read the test program's own file";
  using H = LibraryHeader;
  struct Case {
    const char* label;
    std::string bytes;
    H expected;
  };
  std::vector<Case> cases = {
      {"this program's own header", own, H::thisMachine},
      {"empty", "", H::none},
      {"random bytes", std::string("\x13\x9b\x4c\xee\x02\x7a\xd0\x55", 8) +
                           std::string(600, '\xa7'),
       H::none},
      {"MZ and nothing else", "MZ", H::none},
      {"a DOS header pointing past the end",
       patched(peHeader(0x8664), 0x3c, 0x7f0), H::none},
      {"a DOS header pointing to no PE signature",
       withByte(peHeader(0x8664), 0x41, 'X'), H::none},
      {"an ELF header cut short", elfHeader().substr(0, 12), H::none},
  };
#ifdef _WIN32
  const size_t pe = size_t(own[0x3c] & 0xff) | size_t(own[0x3d] & 0xff) << 8;
  const unsigned otherWidth = sizeof(void*) == 8 ? 0x014c : 0x8664;
  cases.push_back({"this program's header with the other width's machine",
                   patched(own, pe + 4, otherWidth), H::otherWidth});
  cases.push_back({"a PE of the other width", peHeader(otherWidth),
                   H::otherWidth});
  cases.push_back({"this program's header with ARM64's machine",
                   patched(own, pe + 4, 0xaa64), H::otherMachine});
  cases.push_back({"an ELF library", elfHeader(), H::none});
#else
  cases.push_back({"this program's header with the other class",
                   withByte(own, 4, own[4] == 2 ? 1 : 2), H::otherMachine});
  cases.push_back({"this program's header with the other byte order",
                   withByte(own, 5, own[5] == 2 ? 1 : 2), H::otherMachine});
  cases.push_back({"this program's header for another machine (S/390)",
                   patched(own, 18, 22), H::otherMachine});
  cases.push_back({"a PE of 64 bits", peHeader(0x8664), H::none});
  cases.push_back({"a PE of 32 bits", peHeader(0x014c), H::none});
#endif
  for (const Case& c : cases)
    EXPECT_EQ(int(libraryHeader(c.bytes)), int(c.expected)) << c.label;
}

// A 32-bit Windows library built without a .def file keeps the __stdcall
// decoration in its export names.
TEST(ClientLibraryNames, PlainThenTheDecorationsOf32BitWindows) {
  const struct {
    const char* name;
    unsigned argumentBytes;
    std::vector<std::string> windows32;
  } cases[] = {
      {"WildcatServerConnect", 4,
       {"WildcatServerConnect", "WildcatServerConnect@4",
        "_WildcatServerConnect@4"}},
      {"LoginSystem", 0, {"LoginSystem", "LoginSystem@0", "_LoginSystem@0"}},
      {"GetFirstFileRec", 12,
       {"GetFirstFileRec", "GetFirstFileRec@12", "_GetFirstFileRec@12"}},
  };
  for (const auto& c : cases) {
#if defined(_WIN32) && !defined(_WIN64)
    const std::vector<std::string> expected = c.windows32;
#else
    const std::vector<std::string> expected = {c.name};
#endif
    EXPECT_EQ(exportedNames(c.name, c.argumentBytes), expected) << c.name;
  }
}

// An ELF file of `size` bytes, 64-bit little-endian or 32-bit big-endian:
// its header, then its program headers at the header's end (each a type,
// an offset and a file size), and its `sections` section headers at
// `sectionsAt`.
struct Segment {
  uint32_t type;
  uint64_t offset, bytes;
};
std::string elfFile(bool wide, const std::vector<Segment>& segments,
                    uint64_t sectionsAt, unsigned sections) {
  const size_t header = wide ? 64 : 52, entry = wide ? 56 : 32;
  std::string bytes(header + entry * segments.size(), '\0');
  const auto put = [&](size_t at, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i)
      bytes[at + (wide ? i : size - 1 - i)] = char(value >> 8 * i);
  };
  bytes.replace(0, 4, "\x7f" "ELF");
  bytes[4] = wide ? 2 : 1;
  bytes[5] = wide ? 1 : 2;
  const size_t word = wide ? 8 : 4;
  put(wide ? 0x20 : 0x1c, word, header);
  put(wide ? 0x28 : 0x20, word, sectionsAt);
  put(wide ? 0x36 : 0x2a, 2, entry);
  put(wide ? 0x38 : 0x2c, 2, segments.size());
  put(wide ? 0x3a : 0x2e, 2, wide ? 64 : 40);
  put(wide ? 0x3c : 0x30, 2, sections);
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t at = header + i * entry;
    put(at, 4, segments[i].type);
    put(at + (wide ? 8 : 4), word, segments[i].offset);
    put(at + (wide ? 0x20 : 0x10), word, segments[i].bytes);
  }
  return bytes;
}

// A library cut short would be mapped past its end: the loader's first
// touch of those pages ends the program. Its header tells.
TEST(ElfTables, InsideTheFileOrNot) {
  const uint32_t load = 1, note = 4;
  struct Case {
    const char* label;
    std::string start;
    uint64_t fileSize;
    bool inside;
  };
  std::vector<Case> cases;
  for (const bool wide : {true, false}) {
    const uint64_t sectionBytes = 3 * (wide ? 64 : 40);
    const auto file = [&](std::vector<Segment> segments, uint64_t size) {
      return elfFile(wide, segments, size - sectionBytes, 3);
    };
    const std::vector<Segment> whole = {{load, 0, 300}, {load, 300, 100}};
    cases.push_back({"whole", file(whole, 1000), 1000, true});
    cases.push_back(
        {"cut a byte short of its section headers", file(whole, 1000), 999,
         false});
    cases.push_back({"cut inside its second segment",
                     elfFile(wide, whole, 0, 0), 350, false});
    cases.push_back({"a loaded segment past the end",
                     file({{load, 0, 300}, {load, 900, 200}}, 1000), 1000,
                     false});
    cases.push_back({"a segment past the end that is not loaded",
                     file({{load, 0, 300}, {note, 900, 200}}, 1000), 1000,
                     true});
    cases.push_back({"a segment whose size wraps past 2^64",
                     file({{load, 16, ~uint64_t(0)}}, 1000), 1000, false});
    cases.push_back({"section headers far past the end",
                     elfFile(wide, whole, uint64_t(1) << 30, 3), 1000,
                     false});
    cases.push_back({"program headers cut from the bytes read",
                     file(whole, 1000).substr(0, wide ? 100 : 70), 1000,
                     false});
    cases.push_back({"no ELF at all", std::string(1000, 'x'), 1000, false});
  }
#ifndef _WIN32
  // This test program's own file, as the system keeps it.
  const std::string own = ownHeader();
  struct stat status;
  ASSERT_EQ(stat("/proc/self/exe", &status), 0);
  cases.push_back({"this program's own file", own, uint64_t(status.st_size),
                   true});
  cases.push_back({"this program's own file cut to half",
                   own, uint64_t(status.st_size) / 2, false});
#endif
  for (const Case& c : cases)
    EXPECT_EQ(elfTablesInside(c.start, c.fileSize), c.inside) << c.label;
}

}  // namespace
