// The platform layer's calls. The shared file as it opens it: binary, so
// the bytes stored are the bytes written; emptied on open; shared, so that
// another open of the file for reading and writing succeeds while it is in
// use; written whole; and every failure reported with the system's error
// number. And the folders, files and paths that the client library's
// search is built from: the program's folder, the system's library
// folders, a file's existence and first bytes through UTF-8 paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers.h"

#ifdef _WIN32
#include <windows.h>
#include <share.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#endif

namespace {

const char* const fileName = "platform_test_shared.txt";

// Opens `name` a second time for reading and writing, allowing others to
// read and write too; true when the platform let it.
bool openAgainForWriting(const char* name) {
#ifdef _WIN32
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
#else
  const int fd = open(name, O_RDWR);
  if (fd < 0) return false;
  close(fd);
  return true;
#endif
}

// Opens the shared file; a failure fails the test.
int openOrFail(const char* name) {
  int file = -1;
  const int error = openSharedFile(name, file);
  EXPECT_EQ(error, 0) << name;
  EXPECT_GE(file, 0) << name;
  return file;
}

class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(fileName); }
  void TearDown() override { std::remove(fileName); }
};

// Line feeds, CR LF, Ctrl-Z, NUL and high bytes are stored unchanged: no
// text mode on any platform.
TEST_F(SharedFileTest, StoresTheBytesAsWritten) {
  const std::string bytes("<tr>\n<td>a\r\nb</td>\r\n\x1a\0\xff\r", 22);
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  EXPECT_EQ(writeAll(file, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(writeAll(file, "", 0), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(fileBytes(fileName), bytes);
}

TEST_F(SharedFileTest, OpeningEmptiesAnExistingFile) {
  {
    std::ofstream old(fileName, std::ios::binary);
    old << "an earlier run's much longer table";
  }
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  EXPECT_EQ(writeAll(file, "x", 1), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(fileBytes(fileName), "x");
}

// What was written is in the file at once, with no flush, while others may
// open the file for writing too.
TEST_F(SharedFileTest, OthersMayReadAndWriteItWhileOpen) {
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  EXPECT_EQ(writeAll(file, "<table>\r\n", 9), 0);
  EXPECT_TRUE(openAgainForWriting(fileName));
  EXPECT_EQ(fileBytes(fileName), "<table>\r\n");
  EXPECT_EQ(writeAll(file, "<tr>", 4), 0);
  EXPECT_EQ(fileBytes(fileName), "<table>\r\n<tr>");
  EXPECT_EQ(closeFile(file), 0);
}

// A failed open gives the system's reason and leaves the descriptor as it
// was.
TEST_F(SharedFileTest, AFailedOpenGivesTheReason) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "platform_test_folder";
  fs::create_directories(folder);
#ifdef _WIN32
  const int folderError = EACCES;  // Windows calls a folder access denied
#else
  const int folderError = EISDIR;
#endif
  const struct {
    const char* label;
    std::string name;
    int error;
  } cases[] = {
      {"a missing folder", "no-such-folder/sqloutput.htm", ENOENT},
      {"a folder of that name", folder.string(), folderError},
  };
  for (const auto& c : cases) {
    int file = -7;
    EXPECT_EQ(openSharedFile(c.name.c_str(), file), c.error) << c.label;
    EXPECT_EQ(file, -7) << c.label;
  }
  fs::remove_all(folder);
}

#ifdef _WIN32
// The check above tells a shared file from one that denies writing.
TEST_F(SharedFileTest, ASecondOpenFailsAgainstAFileThatDeniesWriting) {
  FILE* denying = _fsopen(fileName, "w", _SH_DENYWR);
  ASSERT_NE(denying, nullptr);
  EXPECT_FALSE(openAgainForWriting(fileName));
  fclose(denying);
}
#else
// A full device fails the write with its reason, not a short count.
TEST(SharedFile, AWriteToAFullDeviceGivesTheReason) {
  int file = -1;
  if (openSharedFile("/dev/full", file) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string line(100, 'x');
  EXPECT_EQ(writeAll(file, line.data(), line.size()), ENOSPC);
  EXPECT_EQ(closeFile(file), 0);
}

TEST(SharedFile, ClosingAClosedDescriptorGivesTheReason) {
  int file = -1;
  ASSERT_EQ(openSharedFile("/dev/null", file), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(closeFile(file), EBADF);
}

std::atomic<int> alarms{0};
void countAlarm(int) { alarms.fetch_add(1); }

// A write into a pipe that is read slowly, under a stream of timer signals
// that restart nothing: the system takes the buffer in pieces and breaks
// off writes with EINTR, and every byte arrives once, in order.
TEST(SharedFile, WritesTheWholeBufferThroughShortWritesAndSignals) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string bytes(512 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);

  // The reader takes no signal: they all interrupt the writer.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  std::string received;
  std::thread reader([&] {
    char piece[1024];
    for (;;) {
      const ssize_t got = read(ends[0], piece, sizeof piece);
      if (got <= 0) break;
      received.append(piece, size_t(got));
      usleep(50);
    }
  });
  struct sigaction action {};
  action.sa_handler = countAlarm;  // no SA_RESTART
  struct sigaction previous {};
  sigaction(SIGALRM, &action, &previous);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  const itimerval every{{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);

  const int error = writeAll(ends[1], bytes.data(), bytes.size());

  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(error, 0);
  EXPECT_GT(alarms.load(), 0) << "no signal came while writing";
  EXPECT_TRUE(received == bytes)
      << "received " << received.size() << " of " << bytes.size()
      << " bytes";
}
#endif

// A folder and a file whose names are not ASCII, made through the
// system's own calls, read back through UTF-8 paths.
class LibraryFiles : public ::testing::Test {
 protected:
  const std::string folder = "platform_test_f\xc3\xb6lder \xce\xa9";
  const std::string file = folder + "/\xe6\xbc\xa2 lib.bin";
  void SetUp() override {
    TearDown();
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(L"platform_test_f\u00f6lder \u03a9", nullptr));
    FILE* out = _wfopen(L"platform_test_f\u00f6lder \u03a9/\u6f22 lib.bin",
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
    _wremove(L"platform_test_f\u00f6lder \u03a9/\u6f22 lib.bin");
    RemoveDirectoryW(L"platform_test_f\u00f6lder \u03a9");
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
    PathKind kind;
    uint64_t size;  // of a file
  } cases[] = {
      {"the file's first bytes", file, 4, true, "0123", PathKind::file, 10},
      {"a file shorter than asked for", file, 64, true, "0123456789",
       PathKind::file, 10},
      {"a folder: there, but nothing to read", folder, 16, true, "",
       PathKind::folder, 0},
      {"nothing of that name", folder + "/absent.bin", 16, false, "",
       PathKind::none, 0},
      {"the same name in another case of its non-ASCII letter",
       "platform_test_f\xc3\xb6lder \xcf\x89/nothing", 16, false, "",
       PathKind::none, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathExists(c.path), c.exists) << c.label;
    EXPECT_EQ(fileStart(c.path, c.count), c.start) << c.label;
    uint64_t size = 0;
    EXPECT_EQ(int(pathKind(c.path, size)), int(c.kind)) << c.label;
    EXPECT_EQ(size, c.size) << c.label;
  }
}

#ifndef _WIN32
// A pipe is neither file nor folder, and reading its start does not wait
// for a writer.
TEST_F(LibraryFiles, APipeIsSomethingElse) {
  const std::string pipe = folder + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  uint64_t size = 0;
  EXPECT_EQ(int(pathKind(pipe, size)), int(PathKind::other));
  EXPECT_EQ(fileStart(pipe, 16), "");
  std::remove(pipe.c_str());
}
#endif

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

// Whole files, for the publish: a folder of this test's own in the
// current folder, unique to the process, removed at the end.
class WholeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::current_path() /
             ("platform_test_files_" + std::to_string(processNumber()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "one.db", std::ios::binary) << "one";
    std::ofstream(folder / "two.db", std::ios::binary) << "two";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  static long processNumber() {
#ifdef _WIN32
    return long(GetCurrentProcessId());
#else
    return long(getpid());
#endif
  }
  std::string at(const char* name) const { return (folder / name).string(); }
  std::filesystem::path folder;
};

// Two paths are one file by identity, whatever their names.
TEST_F(WholeFiles, SameFileByIdentityNotByName) {
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"one.db", "one.db", true},
      {"one.db", "sub/../one.db", true},
      {"one.db", "two.db", false},
  };
  for (const auto& c : cases) {
    bool same = !c.same;
    std::string error;
    EXPECT_TRUE(sameFile(at(c.first), at(c.second), &same, &error))
        << c.first << " " << c.second << ": " << error;
    EXPECT_EQ(same, c.same) << c.first << " " << c.second;
  }
  bool same = true;
  std::string error;
  EXPECT_FALSE(sameFile(at("one.db"), at("none.db"), &same, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(WholeFiles, LinksAreTheirOwnKind) {
  bool link = true;
  std::string error;
  EXPECT_TRUE(isLink(at("one.db"), &link, &error));
  EXPECT_FALSE(link);
  link = true;
  EXPECT_TRUE(isLink(at("none.db"), &link, &error));
  EXPECT_FALSE(link);
#ifndef _WIN32
  std::filesystem::create_symlink("one.db", folder / "link.db");
  EXPECT_TRUE(isLink(at("link.db"), &link, &error));
  EXPECT_TRUE(link);
  // Through the link, the same file as its target.
  bool same = false;
  EXPECT_TRUE(sameFile(at("link.db"), at("one.db"), &same, &error));
  EXPECT_TRUE(same);
#endif
}

// Each file is new and empty, under a name of its own, for the account
// alone.
TEST_F(WholeFiles, UniqueFilesAreNewAndEmpty) {
  const std::string inside = (folder / "").string();
  std::string first, second, error;
  ASSERT_TRUE(createUniqueFile(inside, "stem-", &first, &error)) << error;
  ASSERT_TRUE(createUniqueFile(inside, "stem-", &second, &error)) << error;
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(inside + "stem-", 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << path;
#ifndef _WIN32
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
#endif
    EXPECT_TRUE(removeFile(path, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
    // Nothing there counts as removed.
    EXPECT_TRUE(removeFile(path, &error)) << error;
  }
  EXPECT_FALSE(createUniqueFile(at("none") + "/", "stem-", &first, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(WholeFiles, ReadWholeFileKeepsEveryByte) {
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(70000, 'x');
  std::ofstream(folder / "bytes", std::ios::binary) << bytes;
  std::string read, error;
  ASSERT_TRUE(readWholeFile(at("bytes"), &read, &error)) << error;
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(readWholeFile(at("none.db"), &read, &error));
  EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// TMPDIR when it names something, else /tmp; always with its separator.
TEST(TemporaryFolder, FromTmpdirOrTmp) {
  const char* saved = getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  const struct {
    const char* tmpdir;  // null: unset
    const char* folder;  // null: fails
  } cases[] = {
      {nullptr, "/tmp/"},  {"", "/tmp/"},          {"/tmp", "/tmp/"},
      {"/tmp/", "/tmp/"},  {"/nonexistent-tmp", nullptr},
  };
  for (const auto& c : cases) {
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    std::string folder, error;
    const bool found = temporaryFolder(&folder, &error);
    EXPECT_EQ(found, c.folder != nullptr) << (c.tmpdir ? c.tmpdir : "unset");
    if (c.folder) {
      EXPECT_EQ(folder, c.folder);
    } else {
      EXPECT_NE(error.find("/nonexistent-tmp/"), std::string::npos) << error;
    }
  }
  if (saved)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
#endif

}  // namespace
