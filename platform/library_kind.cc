// What kind of library a file is, from its header: the PE header that
// Windows loads and the ELF header that POSIX systems load, this build's
// machine as each format names it, whether the file holds all that the
// loader maps of it, and the faults of its headers that glibc's loader
// takes as they are and crashes on. Every other fault is the loader's to
// report. The same code on every platform; only the choice of the format
// that this platform loads differs.
#include "platform/platform.h"

#include <algorithm>
#include <vector>

namespace {

// This program's machine as a PE and as an ELF header name it, and the PE
// machine of the other width; 0 where there is none or the build does not
// say (any machine of the right class is then taken as this one).
#if defined(__x86_64__) || defined(_M_X64)
constexpr uint16_t peMachine = 0x8664, peOtherWidth = 0x014c, elfMachine = 62;
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint16_t peMachine = 0x014c, peOtherWidth = 0x8664, elfMachine = 3;
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr uint16_t peMachine = 0xaa64, peOtherWidth = 0, elfMachine = 183;
#else
constexpr uint16_t peMachine = 0, peOtherWidth = 0, elfMachine = 0;
#endif
constexpr unsigned ownBits = sizeof(void*) * 8;
constexpr unsigned char elfClass = ownBits == 64 ? 2 : 1;
constexpr unsigned char elfData =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    2;
#else
    1;
#endif

#ifdef _WIN32
constexpr bool loadsPe = true;
#else
constexpr bool loadsPe = false;
#endif

// The unsigned field of `size` bytes at `at`, in the byte order given; 0
// when it lies past the end of `bytes`.
uint64_t fieldAt(const std::string& bytes, uint64_t at, size_t size,
                 bool bigEndian) {
  if (at > bytes.size() || bytes.size() - at < size) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t byte = static_cast<unsigned char>(bytes[size_t(at) + i]);
    value |= byte << 8 * (bigEndian ? size - 1 - i : i);
  }
  return value;
}

// Whether the range of `count` entries of `entrySize` bytes at `offset`
// lies inside `size` bytes.
bool inside(uint64_t offset, uint64_t count, uint64_t entrySize,
            uint64_t size) {
  return offset <= size &&
         (entrySize == 0 || count <= (size - offset) / entrySize);
}

// The file bytes of one part that the loader maps: an ELF's loadable
// segment, a PE's section.
struct Part {
  uint64_t offset, bytes;
};

// Whether the parts, in the order of their table, lie inside `fileSize`
// bytes. A file that ends before the end of its last part was cut short:
// linkers write the parts in that order, so a cut leaves the parts past
// its end after those inside. A part past the end before one inside, or
// one whose range wraps, is a header that points past the end. What
// else a file holds after its last part (an ELF's section headers, a PE's
// symbols) the loader does not read, and no check here reads it either.
LibraryExtent partsExtent(const std::vector<Part>& parts, uint64_t fileSize) {
  bool pastEnd = false;
  for (const Part& part : parts) {
    if (part.offset + part.bytes < part.offset)
      return LibraryExtent::pointsPastEnd;
    const bool in = inside(part.offset, part.bytes, 1, fileSize);
    if (in && pastEnd) return LibraryExtent::pointsPastEnd;
    pastEnd = pastEnd || !in;
  }
  return pastEnd ? LibraryExtent::cutShort : LibraryExtent::whole;
}

// A PE's extent: cut short when it ends inside its headers (the optional
// header's fixed fields, the section table) or before its last section's
// raw data. Of a section the loader maps only the raw data that fits its
// virtual size, and nothing of a section at offset 0. Windows refuses
// with its own error every other fault of the headers, a part that lies
// past the end of a file that holds the parts after it among them, and a
// table past the bytes read is left to it.
void readPe(const std::string& start, uint64_t pe, uint64_t fileSize,
            LibraryKind& kind) {
  const uint64_t sections = fieldAt(start, pe + 6, 2, false);
  const uint64_t optionalSize = fieldAt(start, pe + 20, 2, false);
  const uint64_t optional = pe + 24, table = optional + optionalSize;
  // Cut inside the optional header's fixed fields (96 bytes or more) or
  // the section table.
  if (!inside(table, sections, 40, fileSize)) {
    if (table <= fileSize || fileSize < optional + 96)
      kind.extent = LibraryExtent::cutShort;
    return;
  }
  if (!inside(table, sections, 40, start.size())) return;
  std::vector<Part> parts;
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t entry = table + i * 40;
    const uint64_t virtualSize = fieldAt(start, entry + 8, 4, false);
    const uint64_t raw = fieldAt(start, entry + 16, 4, false);
    const uint64_t offset = fieldAt(start, entry + 20, 4, false);
    const uint64_t mapped =
        virtualSize && virtualSize < raw ? virtualSize : raw;
    if (offset && mapped) parts.push_back({offset, mapped});
  }
  if (partsExtent(parts, fileSize) == LibraryExtent::cutShort)
    kind.extent = LibraryExtent::cutShort;
}

// An ELF file's extent and faults, from its header and program headers,
// which must lie in the bytes read: cut short when it ends inside them or
// before the file bytes of its last loadable segment. glibc's loader maps
// the loadable segments and reads the dynamic segment in memory; these it
// takes as the header gives them, so a segment past the file's end,
// segments out of address order or one reaching past the span that the
// loader reserves, file bytes mapped with no access, a dynamic segment
// outside them, or pages made read-only after relocation outside them
// would end the program when touched: each is refused here. What the
// loader refuses itself (program headers past the end or too small for
// their fields) or takes without harm (any alignment) it is left to.
void readElf(const std::string& start, uint64_t fileSize, LibraryKind& kind) {
  const bool wide = start[4] == 2, big = start[5] == 2;
  const size_t word = wide ? 8 : 4;
  const size_t headerSize = wide ? 64 : 52;
  if (start.size() < headerSize || fileSize < headerSize) {
    kind.extent = LibraryExtent::cutShort;
    return;
  }
  const uint64_t programAt = fieldAt(start, wide ? 0x20 : 0x1c, word, big);
  const uint64_t programSize = fieldAt(start, wide ? 0x36 : 0x2a, 2, big);
  const uint64_t programs = fieldAt(start, wide ? 0x38 : 0x2c, 2, big);
  const size_t minimum = wide ? 56 : 32;
  if (programAt > fileSize || (programs && programSize < minimum)) return;
  if (!inside(programAt, programs, programSize, fileSize)) {
    kind.extent = LibraryExtent::cutShort;
    return;
  }
  if (!inside(programAt, programs, programSize, start.size())) {
    kind.extent = LibraryExtent::pointsPastEnd;
    return;
  }
  // A program header's fields: 64-bit type, flags, offset, address,
  // physical address, file size, memory size; 32-bit type, offset,
  // address, physical address, file size, memory size, flags.
  const auto field = [&](uint64_t entry, unsigned wideAt, unsigned narrowAt) {
    return fieldAt(start, entry + (wide ? wideAt : narrowAt), word, big);
  };
  struct Segment {
    uint64_t address, memory, bytes;
  };
  std::vector<Part> parts;
  std::vector<Segment> loaded;
  bool dynamic = false, relroThere = false;
  uint64_t dynamicAt = 0;
  Segment relro = {0, 0, 0};
  for (uint64_t i = 0; i < programs; ++i) {
    const uint64_t entry = programAt + i * programSize;
    const uint64_t type = fieldAt(start, entry, 4, big);
    const uint64_t offset = field(entry, 0x08, 0x04);
    const uint64_t address = field(entry, 0x10, 0x08);
    const uint64_t bytes = field(entry, 0x20, 0x10);
    const uint64_t memory = field(entry, 0x28, 0x14);
    const uint64_t flags = fieldAt(start, entry + (wide ? 4 : 0x18), 4, big);
    if (type == 0x6474e552) {  // PT_GNU_RELRO
      relroThere = true;
      relro = {address, memory, 0};
    }
    if (type == 2) {  // PT_DYNAMIC
      dynamic = true;
      dynamicAt = address;
    }
    if (type != 1) continue;  // PT_LOAD
    // More file bytes than memory is a damaged size, not a cut file; so is
    // a range that wraps past a 32-bit file's end of addresses.
    if ((bytes > memory && !inside(offset, bytes, 1, fileSize)) ||
        (!wide && offset + bytes > 0xffffffffu)) {
      kind.extent = LibraryExtent::pointsPastEnd;
      return;
    }
    // glibc reserves the span from the first segment's address to the
    // last one's end and maps each segment into it: a segment below an
    // earlier one is mapped outside the span.
    if (!loaded.empty() && address < loaded.back().address &&
        kind.fault == LibraryFault::none)
      kind.fault = LibraryFault::segmentOrder;
    // File bytes mapped where nothing may read, write or run them.
    if (bytes && (flags & 7) == 0 && kind.fault == LibraryFault::none)
      kind.fault = LibraryFault::segmentAccess;
    if (bytes) parts.push_back({offset, bytes});
    loaded.push_back({address, memory, bytes});
  }
  kind.extent = partsExtent(parts, fileSize);
  if (kind.extent != LibraryExtent::whole) {
    kind.fault = LibraryFault::none;
    return;
  }
  if (kind.fault != LibraryFault::none) return;
  // Where `size` bytes from `address` end, rounded up to a page, as the
  // loader maps them. The span ends where the last segment's memory
  // does; a segment whose memory or file bytes reach past it is mapped
  // over whatever the process has there. An end that wraps past the
  // file's end of addresses (2^64 or 2^32) the loader maps nothing to.
  const uint64_t addresses = wide ? ~uint64_t(0) : 0xffffffffu;
  const auto pagesEnd = [&](uint64_t address, uint64_t size) {
    return (address + size + 0xfff) & addresses & ~uint64_t(0xfff);
  };
  for (const Segment& segment : loaded)
    if (pagesEnd(segment.address, std::max(segment.memory, segment.bytes)) >
        pagesEnd(loaded.back().address, loaded.back().memory)) {
      kind.fault = LibraryFault::segmentOrder;
      return;
    }
  // The loader reads the dynamic entries from the dynamic segment's
  // address up to their closing entry, whatever its size says.
  bool dynamicInside = !dynamic;
  for (const Segment& segment : loaded)
    dynamicInside =
        dynamicInside || (dynamicAt >= segment.address &&
                          dynamicAt - segment.address < segment.memory);
  if (!dynamicInside) {
    kind.fault = LibraryFault::dynamicOutside;
    return;
  }
  // After relocating, the loader makes the whole pages of the part that
  // is read-only after relocation read-only: pages of another mapping, or
  // past the segment, would be the process's. A part that holds no whole
  // page, or whose end wraps, it leaves as it is.
  if (!relroThere) return;
  const uint64_t first = relro.address & ~uint64_t(0xfff);
  const uint64_t end =
      (relro.address + relro.memory) & addresses & ~uint64_t(0xfff);
  if (end <= first) return;
  for (const Segment& segment : loaded)
    if (first >= (segment.address & ~uint64_t(0xfff)) &&
        end <= pagesEnd(segment.address, segment.memory))
      return;
  kind.fault = LibraryFault::relroOutside;
}

}  // namespace

LibraryKind libraryKind(const std::string& start, uint64_t fileSize) {
  LibraryKind kind;
  if (start.size() >= 0x40 && start.compare(0, 2, "MZ") == 0) {
    if (!loadsPe) return kind;
    const uint64_t pe = fieldAt(start, 0x3c, 4, false);
    if (pe > start.size() - 6 || start.compare(size_t(pe), 4, "PE\0\0", 4) != 0)
      return kind;
    const uint16_t machine = uint16_t(fieldAt(start, pe + 4, 2, false));
    if (peMachine && machine == peMachine) {
      kind.machine = LibraryMachine::thisMachine;
      kind.bits = ownBits;
    } else if (peOtherWidth && machine == peOtherWidth) {
      kind.machine = LibraryMachine::otherWidth;
      kind.bits = ownBits == 64 ? 32 : 64;
    } else {
      kind.machine = LibraryMachine::otherMachine;
    }
    readPe(start, pe, fileSize, kind);
    return kind;
  }
  if (start.size() >= 20 && start.compare(0, 4,
                                          "\x7f"
                                          "ELF") == 0) {
    if (loadsPe) return kind;
    const unsigned char fileClass = start[4], data = start[5];
    // A class or byte order that no ELF file has: no library at all.
    if ((fileClass != 1 && fileClass != 2) || (data != 1 && data != 2))
      return kind;
    kind.bits = fileClass == 2 ? 64 : 32;
    const uint16_t machine = uint16_t(fieldAt(start, 18, 2, data == 2));
    kind.machine = fileClass == elfClass && data == elfData &&
                           (!elfMachine || machine == elfMachine)
                       ? LibraryMachine::thisMachine
                       : LibraryMachine::otherMachine;
    readElf(start, fileSize, kind);
  }
  return kind;
}
