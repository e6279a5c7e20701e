// What kind of library a file is, from its header: the PE header that
// Windows loads and the ELF header that POSIX systems load, this build's
// machine as each format names it, and whether the file holds all that its
// header points to. The same code on every platform; only the choice of
// the format that this platform loads differs.
#include "platform/platform.h"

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

// A PE's sections, whose raw data the linker writes after every header:
// the file is cut short when it ends before the section table or before
// the end of a section's data. A table past the bytes read is left to the
// loader.
LibraryExtent peExtent(const std::string& start, uint64_t pe,
                       uint64_t fileSize) {
  const uint64_t sections = fieldAt(start, pe + 6, 2, false);
  const uint64_t table = pe + 24 + fieldAt(start, pe + 20, 2, false);
  if (!inside(table, sections, 40, fileSize)) return LibraryExtent::cutShort;
  if (!inside(table, sections, 40, start.size())) return LibraryExtent::whole;
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t entry = table + i * 40;
    const uint64_t bytes = fieldAt(start, entry + 16, 4, false);
    const uint64_t offset = fieldAt(start, entry + 20, 4, false);
    if (bytes && !inside(offset, bytes, 1, fileSize))
      return LibraryExtent::cutShort;
  }
  return LibraryExtent::whole;
}

// An ELF file's tables: cut short when it ends before its section headers,
// which linkers place last (or before its own header); its header points
// past its end when the program headers, or the file bytes of a loaded
// segment, lie past it. A loader maps those ranges; past the file's end
// they would end the program when touched. The program headers must lie
// in the bytes read.
LibraryExtent elfExtent(const std::string& start, uint64_t fileSize) {
  const bool wide = start[4] == 2, big = start[5] == 2;
  const size_t word = wide ? 8 : 4;
  const size_t headerSize = wide ? 64 : 52;
  if (start.size() < headerSize || fileSize < headerSize)
    return LibraryExtent::cutShort;
  const uint64_t programAt = fieldAt(start, wide ? 0x20 : 0x1c, word, big);
  const uint64_t sectionAt = fieldAt(start, wide ? 0x28 : 0x20, word, big);
  const uint64_t programSize = fieldAt(start, wide ? 0x36 : 0x2a, 2, big);
  const uint64_t programs = fieldAt(start, wide ? 0x38 : 0x2c, 2, big);
  const uint64_t sectionSize = fieldAt(start, wide ? 0x3a : 0x2e, 2, big);
  const uint64_t sections = fieldAt(start, wide ? 0x3c : 0x30, 2, big);
  if (!inside(sectionAt, sections, sectionSize, fileSize))
    return LibraryExtent::cutShort;
  if (!inside(programAt, programs, programSize, fileSize) ||
      !inside(programAt, programs, programSize, start.size()))
    return LibraryExtent::pointsPastEnd;
  const size_t minimum = wide ? 0x28 : 0x14;
  if (programs && programSize < minimum) return LibraryExtent::pointsPastEnd;
  for (uint64_t i = 0; i < programs; ++i) {
    const uint64_t entry = programAt + i * programSize;
    if (fieldAt(start, entry, 4, big) != 1) continue;  // PT_LOAD
    const uint64_t offset = fieldAt(start, entry + (wide ? 8 : 4), word, big);
    const uint64_t bytes =
        fieldAt(start, entry + (wide ? 0x20 : 0x10), word, big);
    if (!inside(offset, bytes, 1, fileSize))
      return LibraryExtent::pointsPastEnd;
  }
  return LibraryExtent::whole;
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
    kind.extent = peExtent(start, pe, fileSize);
    return kind;
  }
  if (start.size() >= 20 && start.compare(0, 4, "\x7f" "ELF") == 0) {
    if (loadsPe) return kind;
    const unsigned char fileClass = start[4], data = start[5];
    kind.bits = fileClass == 2 ? 64 : fileClass == 1 ? 32 : 0;
    const uint16_t machine = uint16_t(fieldAt(start, 18, 2, data == 2));
    kind.machine = fileClass == elfClass && data == elfData &&
                           (!elfMachine || machine == elfMachine)
                       ? LibraryMachine::thisMachine
                       : LibraryMachine::otherMachine;
    kind.extent = elfExtent(start, fileSize);
  }
  return kind;
}
