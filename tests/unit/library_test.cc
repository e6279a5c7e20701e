// What kind of library a file is by its header (platform/library_kind.cc),
// and the names a library's functions are looked up under: what the
// client library's search asks of each file it meets. The folders, files
// and paths that the search is built from are tested with the platform's
// other calls (platform_test.cc).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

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

TEST(LibraryKind, TellsTheOtherWidthOnlyFromAPeOfTheOtherMachine) {
  const std::string own = ownHeader();
  ASSERT_GE(own.size(), 0x40u) << "cannot read the test program's own file";
  using H = LibraryMachine;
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
    EXPECT_EQ(int(libraryKind(c.bytes, c.bytes.size()).machine),
              int(c.expected))
        << c.label;
}

// The width that the header names, with the machine: the other width's
// line names it.
TEST(LibraryKind, NamesTheWidthOfTheHeader) {
  const std::string own = ownHeader();
  ASSERT_GE(own.size(), 0x40u) << "cannot read the test program's own file";
  const unsigned bits = sizeof(void*) * 8;
  EXPECT_EQ(libraryKind(own, own.size()).bits, bits);
#ifdef _WIN32
  const std::string other = peHeader(bits == 64 ? 0x014c : 0x8664);
  EXPECT_EQ(libraryKind(other, other.size()).bits, bits == 64 ? 32u : 64u);
#else
  EXPECT_EQ(libraryKind(withByte(own, 4, own[4] == 2 ? 1 : 2), own.size())
                .bits,
            bits == 64 ? 32u : 64u);
#endif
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

#ifndef _WIN32
// An ELF file, 64-bit little-endian or 32-bit big-endian: its header, then
// its program headers at the header's end (each a type, an offset and a
// file size), and its `sections` section headers at `sectionsAt`.
struct Segment {
  uint32_t type;
  uint64_t offset, bytes;
};
std::string elfFile(bool wide, const std::vector<Segment>& segments,
                    uint64_t sectionsAt, unsigned sections,
                    uint64_t programsAt = 0) {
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
  put(wide ? 0x20 : 0x1c, word, programsAt ? programsAt : header);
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

// A library whose tables lie past its end would be mapped past it: the
// loader's first touch of those pages ends the program. Its header tells;
// and only a file that ends before its section headers, which linkers
// write last, is called cut short.
TEST(LibraryKind, ElfTablesInsideTheFileOrNot) {
  using E = LibraryExtent;
  const uint32_t load = 1, note = 4;
  struct Case {
    std::string label;
    std::string start;
    uint64_t fileSize;
    E extent;
  };
  std::vector<Case> cases;
  for (const bool wide : {true, false}) {
    const std::string form = wide ? "64-bit: " : "32-bit big-endian: ";
    const uint64_t sectionBytes = 3 * (wide ? 64 : 40);
    const auto file = [&](std::vector<Segment> segments, uint64_t size) {
      return elfFile(wide, segments, size - sectionBytes, 3);
    };
    const std::vector<Segment> whole = {{load, 0, 300}, {load, 300, 100}};
    const std::vector<Case> forms = {
        {"whole", file(whole, 1000), 1000, E::whole},
        {"cut a byte short of its section headers", file(whole, 1000), 999,
         E::cutShort},
        {"cut short of its own header", file(whole, 1000).substr(0, 40), 40,
         E::cutShort},
        {"section headers far past the end",
         elfFile(wide, whole, uint64_t(1) << 30, 3), 1000, E::cutShort},
        {"no section headers, cut inside its second segment",
         elfFile(wide, whole, 0, 0), 350, E::pointsPastEnd},
        {"whole, a loaded segment past the end",
         file({{load, 0, 300}, {load, 900, 200}}, 1000), 1000,
         E::pointsPastEnd},
        {"whole, a segment past the end that is not loaded",
         file({{load, 0, 300}, {note, 900, 200}}, 1000), 1000, E::whole},
        {"whole, a segment whose size wraps past 2^64",
         file({{load, 16, ~uint64_t(0)}}, 1000), 1000, E::pointsPastEnd},
        {"whole, its program headers pointed past its end",
         elfFile(wide, whole, 1000 - sectionBytes, 3, 5000), 1000,
         E::pointsPastEnd},
        {"program headers cut from the bytes read",
         file(whole, 1000).substr(0, wide ? 100 : 70), 1000,
         E::pointsPastEnd},
    };
    for (const Case& c : forms)
      cases.push_back({form + c.label, c.start, c.fileSize, c.extent});
  }
  // This test program's own file, as the system keeps it.
  const std::string own = ownHeader();
  struct stat status;
  ASSERT_EQ(stat("/proc/self/exe", &status), 0);
  cases.push_back({"this program's own file", own, uint64_t(status.st_size),
                   E::whole});
  cases.push_back({"this program's own file cut to half", own,
                   uint64_t(status.st_size) / 2, E::cutShort});
  for (const Case& c : cases) {
    const LibraryKind kind = libraryKind(c.start, c.fileSize);
    EXPECT_NE(int(kind.machine), int(LibraryMachine::none)) << c.label;
    EXPECT_EQ(int(kind.extent), int(c.extent)) << c.label;
  }
}
#else
// A PE of this machine with two sections: its raw data at 0x200 and 0x400,
// 0x200 bytes each, which linkers write after every header.
std::string peFile(size_t size) {
  std::string bytes = peHeader(sizeof(void*) == 8 ? 0x8664 : 0x014c);
  bytes.resize(0x600, '\0');
  bytes = patched(bytes, 0x46, 2);  // two sections, no optional header
  for (const unsigned section : {0u, 1u}) {
    const size_t entry = 0x58 + 40 * section;
    bytes = patched(bytes, entry + 16, 0x200);                // raw size
    bytes = patched(bytes, entry + 20, 0x200 * (section + 1));  // its start
  }
  return bytes.substr(0, size);
}

TEST(LibraryKind, PeSectionsInsideTheFileOrNot) {
  using E = LibraryExtent;
  const struct {
    const char* label;
    size_t size;
    E extent;
  } cases[] = {
      {"whole", 0x600, E::whole},
      {"a byte short of its last section's end", 0x5ff, E::cutShort},
      {"cut inside its first section", 0x300, E::cutShort},
      {"cut inside its section table", 0x70, E::cutShort},
  };
  for (const auto& c : cases) {
    const LibraryKind kind = libraryKind(peFile(c.size), c.size);
    EXPECT_EQ(int(kind.machine), int(LibraryMachine::thisMachine)) << c.label;
    EXPECT_EQ(int(kind.extent), int(c.extent)) << c.label;
  }
  // This test program's own file is whole.
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_TRUE(length && length < 4096);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
  const std::string own = ownHeader();
  const uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  EXPECT_EQ(int(libraryKind(own, size).extent), int(E::whole));
  EXPECT_EQ(int(libraryKind(own, size / 2).extent), int(E::cutShort));
}
#endif

}  // namespace
