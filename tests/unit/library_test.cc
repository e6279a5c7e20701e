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
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  bytes[4] = 2;
  bytes[5] = 1;
  return patched(bytes, 18, 62);
}

TEST(LibraryKind, TellsTheOtherWidthOnlyFromAPeOfTheOtherMachine) {
  const std::string own = ownHeader();
  ASSERT_GE(own.size(), 0x40u) << "cannot read the test program's own file";
  using H = LibraryMachine;
  struct Case {
    std::string label;
    std::string bytes;
    H expected;
  };
  std::vector<Case> cases = {
      {"this program's own header", own, H::thisMachine},
      {"empty", "", H::none},
      {"random bytes",
       std::string("\x13\x9b\x4c\xee\x02\x7a\xd0\x55", 8) +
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
  cases.push_back(
      {"a PE of the other width", peHeader(otherWidth), H::otherWidth});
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
  // A class or byte order that no ELF file has is no library, not one of
  // another machine.
  for (const char value : {'\0', '\3', '\xff'}) {
    cases.push_back({"this program's header with class " +
                         std::to_string(unsigned(uint8_t(value))),
                     withByte(own, 4, value), H::none});
    cases.push_back({"this program's header with byte order " +
                         std::to_string(unsigned(uint8_t(value))),
                     withByte(own, 5, value), H::none});
  }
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
  EXPECT_EQ(libraryKind(withByte(own, 4, own[4] == 2 ? 1 : 2), own.size()).bits,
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
      {"WildcatServerConnect",
       4,
       {"WildcatServerConnect", "WildcatServerConnect@4",
        "_WildcatServerConnect@4"}},
      {"LoginSystem", 0, {"LoginSystem", "LoginSystem@0", "_LoginSystem@0"}},
      {"GetFirstFileRec",
       12,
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
// its program headers at the header's end (each a type, an offset, a file
// size, an address and a memory size, by default the offset and the file
// size, an alignment and its flags), and its `sections` section headers at
// `sectionsAt`.
constexpr uint64_t same = ~uint64_t(0);
struct Segment {
  uint32_t type;
  uint64_t offset, bytes;
  uint64_t address = same, memory = same, align = 0x1000;
  uint32_t flags = 4;  // readable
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
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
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
    const Segment& s = segments[i];
    const size_t at = header + i * entry;
    put(at, 4, s.type);
    put(at + (wide ? 8 : 4), word, s.offset);
    put(at + (wide ? 0x10 : 0x08), word,
        s.address == same ? s.offset : s.address);
    put(at + (wide ? 0x20 : 0x10), word, s.bytes);
    put(at + (wide ? 0x28 : 0x14), word, s.memory == same ? s.bytes : s.memory);
    put(at + (wide ? 0x30 : 0x1c), word, s.align);
    put(at + (wide ? 4 : 0x18), 4, s.flags);
  }
  return bytes;
}

constexpr uint32_t load = 1, dynamic = 2, note = 4, relro = 0x6474e552;

// What the loader maps of a library is its loadable segments' file bytes:
// a file that ends before the end of the last is cut short; one whose
// header puts a segment past the end of a file that holds the segments
// after it points past its end. Its section headers, which the loader
// does not read, never count, wherever they are.
TEST(LibraryKind, ElfWholeWhenItHoldsWhatTheLoaderMaps) {
  using E = LibraryExtent;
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
    const size_t programs = (wide ? 64 : 52) + 2 * (wide ? 56 : 32);
    const std::vector<Segment> whole = {{load, 0, 300}, {load, 300, 100}};
    const std::vector<Case> forms = {
        {"whole", file(whole, 1000), 1000, E::whole},
        {"its section headers cut off", file(whole, 1000), 999, E::whole},
        {"cut where its last segment ends", file(whole, 1000), 400, E::whole},
        {"section headers far past the end",
         elfFile(wide, whole, uint64_t(1) << 30, 3), 1000, E::whole},
        {"section headers at 2^64 - 1, a count of 65,535",
         elfFile(wide, whole, ~uint64_t(0), 65535), 1000, E::whole},
        {"cut a byte short of its last segment's end", file(whole, 1000), 399,
         E::cutShort},
        {"cut inside its first segment", file(whole, 1000), 200, E::cutShort},
        {"cut inside its program headers",
         file(whole, 1000).substr(0, programs - 1), programs - 1, E::cutShort},
        {"cut short of its own header", file(whole, 1000).substr(0, 40), 40,
         E::cutShort},
        {"whole, a loaded segment past the end before one inside",
         file({{load, 0, 300}, {load, 5000, 200}, {load, 300, 100}}, 1000),
         1000, E::pointsPastEnd},
        {"whole, a segment past the end that is not loaded",
         file({{load, 0, 300}, {note, 900, 200}}, 1000), 1000, E::whole},
        {"whole, an empty segment's offset past the end",
         file({{load, 0, 300}, {load, 5000, 0, 0x1000, 0x100}}, 1000), 1000,
         E::whole},
        {"whole, a segment whose size wraps past 2^64",
         file({{load, 16, ~uint64_t(0)}}, 1000), 1000, E::pointsPastEnd},
        {"whole, its last segment's file bytes far more than its memory",
         file({{load, 0, 300}, {load, 300, 1 << 20, 300, 100}}, 1000), 1000,
         E::pointsPastEnd},
        // Program headers that the loader refuses itself, with its own
        // reason.
        {"whole, its program headers pointed past its end",
         elfFile(wide, whole, 1000 - sectionBytes, 3, 5000), 1000, E::whole},
        {"its program headers smaller than their fields",
         withByte(withByte(file({{load, 1, 300}}, 1000), wide ? 0x36 : 0x2b, 8),
                  wide ? 0x38 : 0x2d, 2),
         1000, E::whole},
        {"program headers cut from the bytes read",
         file(whole, 1000).substr(0, wide ? 100 : 70), 1000, E::pointsPastEnd},
    };
    for (const Case& c : forms)
      cases.push_back({form + c.label, c.start, c.fileSize, c.extent});
  }
  // This test program's own file, as the system keeps it.
  const std::string own = ownHeader();
  struct stat status;
  ASSERT_EQ(stat("/proc/self/exe", &status), 0);
  cases.push_back(
      {"this program's own file", own, uint64_t(status.st_size), E::whole});
  cases.push_back(
      {"this program's own file cut to 4 KiB", own, 4096, E::cutShort});
  for (const Case& c : cases) {
    const LibraryKind kind = libraryKind(c.start, c.fileSize);
    EXPECT_NE(int(kind.machine), int(LibraryMachine::none)) << c.label;
    EXPECT_EQ(int(kind.extent), int(c.extent)) << c.label;
    EXPECT_EQ(int(kind.fault), int(LibraryFault::none)) << c.label;
  }
}

// The program headers that glibc's loader takes as they are and then
// crashes on, in a file that holds every segment; and those that it
// takes without harm or refuses itself, with its own reason.
TEST(LibraryKind, ElfFaultsThatWouldCrashTheLoader) {
  using F = LibraryFault;
  const struct {
    const char* label;
    std::vector<Segment> segments;
    F fault;
  } cases[] = {
      {"sound, its dynamic segment inside its second",
       {{load, 0, 300}, {load, 300, 100}, {dynamic, 320, 40}},
       F::none},
      {"sound, its dynamic segment at its second's end",
       {{load, 0, 300}, {load, 300, 100}, {dynamic, 360, 40}},
       F::none},
      {"sound, no dynamic segment", {{load, 0, 300}}, F::none},
      {"sound, alignments 0, 1 and 2^40",
       {{load, 0, 300, 0, 300, 0},
        {load, 300, 50, 0x1000, 50, 1},
        {load, 350, 50, 0x2000, 50, uint64_t(1) << 40}},
       F::none},
      {"sound, memory past its file bytes",
       {{load, 0, 300, 0, 0x5000}},
       F::none},
      {"an alignment of 0x1001, which the loader takes",
       {{load, 0, 300}, {load, 300, 100, 300, 100, 0x1001}},
       F::none},
      {"more file bytes than memory, which glibc maps",
       {{load, 0, 300, 0, 200}},
       F::none},
      {"segments out of address order",
       {{load, 0, 300, 0x4000, 300}, {load, 300, 100, 0x1000, 100}},
       F::segmentOrder},
      {"a segment whose memory reaches past the last one's last page",
       {{load, 0, 300, 0, 0x2001}, {load, 300, 100, 0x1000, 100}},
       F::segmentOrder},
      {"a segment whose file bytes, more than its memory, reach past the "
       "last one's last page",
       {{load, 0, 300, 0xf00, 16}, {load, 300, 16, 0xf80, 16}},
       F::segmentOrder},
      {"the last segment's file bytes, more than its memory, past its "
       "last page",
       {{load, 0, 300, 0, 0x1000}, {load, 300, 300, 0x1f00, 16}},
       F::segmentOrder},
      {"a segment whose memory ends on the last one's last page",
       {{load, 0, 300, 0, 0x1fff}, {load, 300, 100, 0x1000, 100}},
       F::none},
      {"a segment whose memory ends past the last one's, which ends on a "
       "page boundary",
       {{load, 0, 300, 0, 0x2001}, {load, 300, 100, 0x1000, 0x1000}},
       F::segmentOrder},
      {"a segment whose memory ends with the last one's, on a page boundary",
       {{load, 0, 300, 0, 0x2000}, {load, 300, 100, 0x1000, 0x1000}},
       F::none},
      {"a segment whose memory wraps past the end of addresses: the loader "
       "maps none of it",
       {{load, 0, 300, 0, ~uint64_t(0) - 16}, {load, 300, 100, 0x1000, 100}},
       F::none},
      {"a segment overlapping the next, inside the span",
       {{load, 0, 300, 0, 0x1800}, {load, 300, 100, 0x1000, 0x1000}},
       F::none},
      {"segments that abut",
       {{load, 0, 300, 0, 0x1000}, {load, 300, 100, 0x1000, 100}},
       F::none},
      {"a segment's file bytes with no access at all",
       {{load, 0, 300}, {load, 300, 100, 300, 100, 0x1000, 0}},
       F::segmentAccess},
      {"an execute-only segment",
       {{load, 0, 300}, {load, 300, 100, 300, 100, 0x1000, 1}},
       F::none},
      {"no access to memory without file bytes",
       {{load, 0, 300}, {load, 300, 0, 300, 0x1000, 0x1000, 0}},
       F::none},
      {"flags that are all but the access bits",
       {{load, 0, 300, 0, 300, 0x1000, 0xfffffff8u}},
       F::segmentAccess},
      {"its dynamic segment past every loadable one",
       {{load, 0, 300}, {load, 300, 100}, {dynamic, 320, 40, 0x90000, 40}},
       F::dynamicOutside},
      {"its dynamic segment's size past its segment's end: the loader "
       "reads up to the closing entry",
       {{load, 0, 300}, {load, 300, 100}, {dynamic, 380, 0x4000}},
       F::none},
      {"its dynamic segment at its segment's end",
       {{load, 0, 300}, {load, 300, 100}, {dynamic, 400, 40, 400, 40}},
       F::dynamicOutside},
      {"its dynamic segment below every loadable one",
       {{load, 300, 100}, {dynamic, 320, 40, 16, 40}},
       F::dynamicOutside},
      {"sound, its read-only-after-relocation pages inside its segment",
       {{load, 0, 300},
        {load, 300, 100, 0x1000, 0x2000},
        {relro, 300, 100, 0x1000, 0x1800}},
       F::none},
      {"sound, its read-only-after-relocation part within a page anywhere",
       {{load, 0, 300}, {relro, 300, 100, 0x90010, 0x10}},
       F::none},
      {"its read-only-after-relocation pages past its segment",
       {{load, 0, 300},
        {load, 300, 100, 0x1000, 0x2000},
        {relro, 300, 100, 0x1000, 0x5000}},
       F::relroOutside},
      {"its read-only-after-relocation pages a page past its segment, "
       "which ends on a page boundary",
       {{load, 0, 300},
        {load, 300, 100, 0x1000, 0x1000},
        {relro, 300, 100, 0x1000, 0x2000}},
       F::relroOutside},
      {"its read-only-after-relocation pages to its segment's end, on a "
       "page boundary",
       {{load, 0, 300},
        {load, 300, 100, 0x1000, 0x1000},
        {relro, 300, 100, 0x1000, 0x1fff}},
       F::none},
      {"its read-only-after-relocation pages in no loadable segment",
       {{load, 0, 300}, {relro, 300, 100, 0x90000, 0x2000}},
       F::relroOutside},
      {"its read-only-after-relocation size wrapping past the end of "
       "addresses, which the loader refuses",
       {{load, 0, 300, 0, 0x3000}, {relro, 0, 100, 0x1000, ~uint64_t(0) - 1}},
       F::none},
      {"its dynamic segment in no loadable one: none is loaded",
       {{note, 0, 300}, {dynamic, 20, 40}},
       F::dynamicOutside},
  };
  for (const bool wide : {true, false})
    for (const auto& c : cases) {
      const std::string file = elfFile(wide, c.segments, 0, 0);
      const LibraryKind kind = libraryKind(file, 1000);
      EXPECT_EQ(int(kind.extent), int(LibraryExtent::whole)) << c.label;
      EXPECT_EQ(int(kind.fault), int(c.fault))
          << (wide ? "64-bit: " : "32-bit: ") << c.label;
    }
}
#else
// A PE of this machine and width with two sections: the optional header
// of its width (its magic, its size, the image's size 0x3000), then the
// section table; the sections' raw data at 0x200 and 0x400, 0x200 bytes
// each, which linkers write after every header, at the addresses 0x1000
// and 0x2000. `change` alters it before it is cut to `size`.
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = char(value >> 8 * i);
}
constexpr bool wide = sizeof(void*) == 8;
constexpr size_t optionalAt = 0x58, optionalSize = wide ? 0xf0 : 0xe0;
constexpr size_t tableAt = optionalAt + optionalSize;
std::string peFile(
    size_t size, void (*change)(std::string&) = [](std::string&) {}) {
  std::string bytes = peHeader(wide ? 0x8664 : 0x014c);
  bytes.resize(0x600, '\0');
  bytes = patched(bytes, 0x46, 2);  // two sections
  bytes = patched(bytes, 0x54, optionalSize);
  bytes = patched(bytes, optionalAt, wide ? 0x20b : 0x10b);
  put32(bytes, optionalAt + 56, 0x3000);  // the image's size
  for (const unsigned section : {0u, 1u}) {
    const size_t entry = tableAt + 40 * section;
    put32(bytes, entry + 8, 0x200);                    // virtual size
    put32(bytes, entry + 12, 0x1000 * (section + 1));  // its address
    put32(bytes, entry + 16, 0x200);                   // raw size
    put32(bytes, entry + 20, 0x200 * (section + 1));   // its start
  }
  change(bytes);
  return bytes.substr(0, size);
}

// What the loader maps of a PE is the raw data of its sections, as much
// as fits each one's virtual size: a file that ends before the end of the
// last is cut short; the symbols and whatever else follows, which the
// loader does not read, never count. Every other fault of its headers
// Windows refuses itself, as a bad image, and the check leaves to it.
TEST(LibraryKind, PeWholeWhenItHoldsWhatTheLoaderMaps) {
  using E = LibraryExtent;
  const struct {
    const char* label;
    std::string bytes;
    size_t size;
    E extent;
  } cases[] = {
      {"whole", peFile(0x600), 0x600, E::whole},
      {"a byte short of its last section's end", peFile(0x5ff), 0x5ff,
       E::cutShort},
      {"cut inside its first section", peFile(0x300), 0x300, E::cutShort},
      {"cut inside its section table", peFile(tableAt + 50), tableAt + 50,
       E::cutShort},
      {"cut inside its optional header", peFile(optionalAt + 40),
       optionalAt + 40, E::cutShort},
      {"whole, its section table pointed past its end",
       peFile(0x600, [](std::string& b) { b = patched(b, 0x54, 0xf000); }),
       0x600, E::whole},
      {"its symbols past the end: the loader does not read them",
       peFile(0x600, [](std::string& b) { put32(b, 0x4c, 0x7fff0000); }), 0x600,
       E::whole},
      {"its last section's raw size past the end, beyond what its "
       "virtual size maps",
       peFile(0x600,
              [](std::string& b) { put32(b, tableAt + 40 + 16, 0x7fff0000); }),
       0x600, E::whole},
      {"a raw size past the end and no virtual size",
       peFile(0x600,
              [](std::string& b) {
                put32(b, tableAt + 40 + 8, 0);
                put32(b, tableAt + 40 + 16, 0x7fff0000);
              }),
       0x600, E::cutShort},
      {"its first section's raw data past the end, its last inside",
       peFile(0x600,
              [](std::string& b) { put32(b, tableAt + 20, 0x7fff0000); }),
       0x600, E::whole},
      {"a section at offset 0, mapped from nowhere",
       peFile(0x600,
              [](std::string& b) {
                put32(b, tableAt + 40 + 16, 0x7fff0000);
                put32(b, tableAt + 40 + 20, 0);
              }),
       0x600, E::whole},
      {"the other width's optional-header magic",
       peFile(0x600,
              [](std::string& b) {
                b = patched(b, optionalAt, wide ? 0x10b : 0x20b);
              }),
       0x600, E::whole},
      {"a section at the address 0xffffffff",
       peFile(0x600,
              [](std::string& b) { put32(b, tableAt + 12, 0xffffffff); }),
       0x600, E::whole},
  };
  for (const auto& c : cases) {
    const LibraryKind kind = libraryKind(c.bytes, c.size);
    EXPECT_EQ(int(kind.machine), int(LibraryMachine::thisMachine)) << c.label;
    EXPECT_EQ(int(kind.extent), int(c.extent)) << c.label;
    EXPECT_EQ(int(kind.fault), int(LibraryFault::none)) << c.label;
  }
  // This test program's own file is whole and sound.
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_TRUE(length && length < 4096);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(path, GetFileExInfoStandard, &data));
  const std::string own = ownHeader();
  const uint64_t size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  EXPECT_EQ(int(libraryKind(own, size).extent), int(E::whole));
  EXPECT_EQ(int(libraryKind(own, size).fault), int(LibraryFault::none));
  EXPECT_EQ(int(libraryKind(own, size / 2).extent), int(E::cutShort));
}
#endif

}  // namespace
