// The client library's side of the search: what a file's first bytes say
// it is, and the names its calls are looked up under; and the platform
// layer's folders, files and paths that the search is built from.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wildcat/library.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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

// A folder and a file whose names are not ASCII, made through the
// system's own calls, read back through UTF-8 paths.
class LibraryFiles : public ::testing::Test {
 protected:
  const std::string folder = "library_test_f\xc3\xb6lder \xce\xa9";
  const std::string file = folder + "/\xe6\xbc\xa2 lib.bin";
  void SetUp() override {
    TearDown();
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(L"library_test_f\u00f6lder \u03a9", nullptr));
    FILE* out = _wfopen(L"library_test_f\u00f6lder \u03a9/\u6f22 lib.bin",
                        L"wb");
#else
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    FILE* out = std::fopen(file.c_str(), "wb");
#endif
    ASSERT_NE(out, nullptr);
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
  }
  void TearDown() override {
#ifdef _WIN32
    _wremove(L"library_test_f\u00f6lder \u03a9/\u6f22 lib.bin");
    RemoveDirectoryW(L"library_test_f\u00f6lder \u03a9");
#else
    std::remove(file.c_str());
    rmdir(folder.c_str());
#endif
  }
};

TEST_F(LibraryFiles, ExistenceAndFirstBytesThroughUtf8Paths) {
  const struct {
    const char* label;
    std::string path;
    size_t count;
    bool exists;
    std::string start;
  } cases[] = {
      {"the file's first bytes", file, 4, true, "0123"},
      {"a file shorter than asked for", file, 64, true, "0123456789"},
      {"a folder: there, but nothing to read", folder, 16, true, ""},
      {"nothing of that name", folder + "/absent.bin", 16, false, ""},
      {"the same name in another case of its non-ASCII letter",
       "library_test_f\xc3\xb6lder \xcf\x89/nothing", 16, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathExists(c.path), c.exists) << c.label;
    EXPECT_EQ(fileStart(c.path, c.count), c.start) << c.label;
  }
}

// The folder holds the program that asked, and is absolute.
TEST(ProgramFolder, HoldsTheRunningProgram) {
  std::string folder, reason;
  ASSERT_TRUE(programFolder(folder, reason)) << reason;
  EXPECT_EQ(reason, "");
#ifdef _WIN32
  ASSERT_GE(folder.size(), 3u);
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(pathExists(folder + "unit_tests.exe")) << folder;
#else
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(pathExists(folder + "unit_tests")) << folder;
#endif
}

#ifdef _WIN32
// The system folder, the Windows folder, then the absolute folders of
// PATH in their order; the empty, relative, drive-relative and quoted
// entries, each of which names a folder relative to the current one, are
// left out.
TEST(SystemLibraryFolders, OnlyAbsoluteFoldersOfPathInTheirOrder) {
  wchar_t saved[32768];
  const DWORD savedLength = GetEnvironmentVariableW(L"PATH", saved, 32768);
  ASSERT_GT(savedLength, 0u);
  ASSERT_LT(savedLength, 32768u);
  ASSERT_TRUE(SetEnvironmentVariableW(
      L"PATH",
      L";C:\\a;;.;sub;..\\x;C:rel;\\rooted;\\\\srv\\share\\d;D:/fwd;"
      L"\"C:\\quoted\";C:\\b\\;C:\\f\u00f6lder;;"));
  const std::vector<std::string> folders = systemLibraryFolders();
  SetEnvironmentVariableW(L"PATH", saved);

  wchar_t system[MAX_PATH], windows[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const auto utf8 = [](const wchar_t* text) {
    char bytes[4 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr,
                        nullptr);
    return std::string(bytes) + "\\";
  };
  const std::vector<std::string> expected = {
      utf8(system), utf8(windows), "C:\\a\\", "\\\\srv\\share\\d\\",
      "D:/fwd\\",   "C:\\b\\",     "C:\\f\xc3\xb6lder\\"};
  EXPECT_EQ(folders, expected);
}
#endif

}  // namespace
