// The platform layer's calls. The shared file as it opens it: binary, so
// the bytes stored are the bytes written; emptied on open; shared, so that
// another open of the file for reading and writing succeeds while it is in
// use; written whole; and every failure reported with the system's
// reason. And the folders, files and paths that the client library's
// search is built from: the program's folder, the system's library
// folders, a file's existence and first bytes through UTF-8 paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <cwctype>
#include <vector>

#include <sqlite3.h>

#include "platform/platform.h"
#include "platform/sqlite_seam.h"
#include "tests/helpers.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <share.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#endif

namespace {

const char* const fileName = "platform_test_shared.txt";

// What is at `path`, links followed; `other`, with a failure, where the
// path cannot be examined.
PathKind kindAt(const std::string& path) {
  FileIdentity facts;
  std::string error;
  if (examinePath(path, Links::followed, &facts, &error)) return facts.kind;
  ADD_FAILURE() << path << ": " << error;
  return PathKind::other;
}

#ifdef _WIN32
// Whether this runs under Wine, which keeps no owners of its own: every
// file there shows the running account as its owner.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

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
  std::string error;
  EXPECT_TRUE(openSharedFile(name, &file, &error)) << name << ": " << error;
  EXPECT_GE(file, 0) << name;
  return file;
}

// The call succeeded and said nothing.
::testing::AssertionResult succeeded(bool result, const std::string& error) {
  if (result && error.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (result ? "succeeded, but said: " : "failed: ") << error;
}

// Each case works in a fresh folder of its own, where the file's name is
// free.
class SharedFileTest : public ::testing::Test {
 private:
  TempFolder folder_{"fileshelf-platform-test", true};
};

// Line feeds, CR LF, Ctrl-Z, NUL and high bytes are stored unchanged: no
// text mode on any platform.
TEST_F(SharedFileTest, StoresTheBytesAsWritten) {
  const std::string bytes("<tr>\n<td>a\r\nb</td>\r\n\x1a\0\xff\r", 22);
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  std::string error;
  EXPECT_TRUE(
      succeeded(writeAll(file, bytes.data(), bytes.size(), &error), error));
  EXPECT_TRUE(succeeded(writeAll(file, "", 0, &error), error));
  EXPECT_TRUE(succeeded(closeFile(file, &error), error));
  EXPECT_EQ(fileBytes(fileName), bytes);
}

TEST_F(SharedFileTest, OpeningEmptiesAnExistingFile) {
  {
    std::ofstream old(fileName, std::ios::binary);
    old << "an earlier run's much longer table";
  }
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  std::string error;
  EXPECT_TRUE(succeeded(writeAll(file, "x", 1, &error), error));
  EXPECT_TRUE(succeeded(closeFile(file, &error), error));
  EXPECT_EQ(fileBytes(fileName), "x");
}

// What was written is in the file at once, with no flush, while others may
// open the file for writing too.
TEST_F(SharedFileTest, OthersMayReadAndWriteItWhileOpen) {
  const int file = openOrFail(fileName);
  ASSERT_GE(file, 0);
  std::string error;
  EXPECT_TRUE(succeeded(writeAll(file, "<table>\r\n", 9, &error), error));
  EXPECT_TRUE(openAgainForWriting(fileName));
  EXPECT_EQ(fileBytes(fileName), "<table>\r\n");
  EXPECT_TRUE(succeeded(writeAll(file, "<tr>", 4, &error), error));
  EXPECT_EQ(fileBytes(fileName), "<table>\r\n<tr>");
  EXPECT_TRUE(succeeded(closeFile(file, &error), error));
}

// A failed open gives the system's reason and leaves the descriptor as it
// was.
TEST_F(SharedFileTest, AFailedOpenGivesTheReason) {
  const std::string folder = "a folder";
  std::filesystem::create_directory(folder);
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
      {"a folder of that name", folder, folderError},
  };
  for (const auto& c : cases) {
    int file = -7;
    std::string error;
    EXPECT_FALSE(openSharedFile(c.name.c_str(), &file, &error)) << c.label;
    EXPECT_EQ(error, std::strerror(c.error)) << c.label;
    EXPECT_EQ(file, -7) << c.label;
  }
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
  std::string error;
  if (!openSharedFile("/dev/full", &file, &error))
    GTEST_SKIP() << "no /dev/full";
  const std::string line(100, 'x');
  EXPECT_FALSE(writeAll(file, line.data(), line.size(), &error));
  EXPECT_EQ(error, std::strerror(ENOSPC));
  error.clear();
  EXPECT_TRUE(succeeded(closeFile(file, &error), error));
}

TEST(SharedFile, ClosingAClosedDescriptorGivesTheReason) {
  int file = -1;
  std::string error;
  ASSERT_TRUE(openSharedFile("/dev/null", &file, &error)) << error;
  EXPECT_TRUE(succeeded(closeFile(file, &error), error));
  EXPECT_FALSE(closeFile(file, &error));
  EXPECT_EQ(error, std::strerror(EBADF));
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

  std::string error;
  const bool written = writeAll(ends[1], bytes.data(), bytes.size(), &error);

  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(succeeded(written, error));
  EXPECT_GT(alarms.load(), 0) << "no signal came while writing";
  EXPECT_TRUE(received == bytes)
      << "received " << received.size() << " of " << bytes.size() << " bytes";
}
#endif

// A folder and a file whose names are not ASCII, made through the
// system's own calls in a fresh folder of the case's own, read back
// through UTF-8 paths.
class LibraryFiles : public ::testing::Test {
 private:
  TempFolder where_{"fileshelf-platform-test", true};

 protected:
  const std::string folder = "platform_test_f\xc3\xb6lder \xce\xa9";
  const std::string file = folder + "/\xe6\xbc\xa2 lib.bin";
  void SetUp() override {
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(L"platform_test_f\u00f6lder \u03a9", nullptr));
    FILE* out =
        _wfopen(L"platform_test_f\u00f6lder \u03a9/\u6f22 lib.bin", L"wb");
#else
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    FILE* out = std::fopen(file.c_str(), "wb");
#endif
    ASSERT_NE(out, nullptr);
    std::fwrite("0123456789", 1, 10, out);
    std::fclose(out);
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
    std::string start = "unread", error;
    EXPECT_EQ(fileStart(c.path, c.count, &start, &error), c.exists)
        << c.label << error;
    if (c.exists) {
      EXPECT_EQ(start, c.start) << c.label;
    }
    FileIdentity facts;
    EXPECT_TRUE(examinePath(c.path, Links::followed, &facts, &error))
        << c.label << error;
    EXPECT_EQ(int(facts.kind), int(c.kind)) << c.label;
    if (c.kind == PathKind::file) {
      EXPECT_EQ(facts.size, c.size) << c.label;
    }
  }
}

#ifndef _WIN32
// A pipe is neither file nor folder, and reading its start does not wait
// for a writer.
TEST_F(LibraryFiles, APipeIsSomethingElse) {
  const std::string pipe = folder + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  FileIdentity facts;
  std::string start = "unread", error;
  EXPECT_TRUE(examinePath(pipe, Links::followed, &facts, &error)) << error;
  EXPECT_EQ(int(facts.kind), int(PathKind::other));
  EXPECT_TRUE(fileStart(pipe, 16, &start, &error)) << error;
  EXPECT_EQ(start, "");
  std::remove(pipe.c_str());
}
#endif

// The folder holds the program that asked, and is absolute.
TEST(ProgramFolder, HoldsTheRunningProgram) {
  std::string folder, error;
  ASSERT_TRUE(succeeded(programFolder(&folder, &error), error));
#ifdef _WIN32
  ASSERT_GE(folder.size(), 3u);
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(int(kindAt(folder + "unit_tests.exe")), int(PathKind::file))
      << folder;
#else
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(int(kindAt(folder + "unit_tests")), int(PathKind::file)) << folder;
#endif
}

// Folders are one when the system's names for them are: on Windows
// without regard to letter case, so that a folder that PATH writes in other
// letters is looked in once.
TEST(SameFolder, AsTheSystemComparesNames) {
  const struct {
    const char* label;
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
#ifdef _WIN32
      {"the system folder in two letter cases", "C:\\Windows\\System32\\",
       "C:\\windows\\system32\\", true},
      {"a non-ASCII letter in two cases", "C:\\F\xc3\x96LDER\\",
       "C:\\f\xc3\xb6lder\\", true},
      {"the drive letter in two cases", "c:\\wc\\", "C:\\WC\\", true},
      {"two folders", "C:\\wc\\", "C:\\wd\\", false},
      {"a folder and one below it", "C:\\wc\\", "C:\\wc\\x\\", false},
#else
      {"the same name", "/srv/wc/", "/srv/wc/", true},
      {"two letter cases", "/srv/WC/", "/srv/wc/", false},
      {"a folder and one below it", "/srv/wc/", "/srv/wc/x/", false},
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameFolder(c.first, c.second), c.same) << c.label;
}

#ifdef _WIN32
// The system's folder as the file calls read it, the Windows folder, and
// the absolute folders of PATH in their order; the empty, relative,
// drive-relative and quoted entries, each of which names a folder relative
// to the current one, are left out, and the system folder, in whatever
// letter case PATH writes it, is named as it is read.
TEST(SystemLibraryFolders, OnlyAbsoluteFoldersOfPathInTheirOrder) {
  wchar_t system[MAX_PATH], windows[MAX_PATH], read[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  wcscpy(read, system);
  BOOL redirected = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &redirected) && redirected) {
    ASSERT_GT(GetSystemWow64DirectoryW(read, MAX_PATH), 0u);
  }
  std::wstring shouted = system;
  for (wchar_t& c : shouted) c = wchar_t(towupper(c));
  if (shouted == system)
    for (wchar_t& c : shouted) c = wchar_t(towlower(c));
  ASSERT_NE(shouted, system);

  wchar_t saved[32768];
  const DWORD savedLength = GetEnvironmentVariableW(L"PATH", saved, 32768);
  ASSERT_GT(savedLength, 0u);
  ASSERT_LT(savedLength, 32768u);
  ASSERT_TRUE(SetEnvironmentVariableW(
      L"PATH", (L";C:\\a;;.;sub;..\\x;C:rel;\\rooted;\\\\srv\\share\\d;D:/fwd;"
                L"\"C:\\quoted\";C:\\b\\;C:\\f\u00f6lder;" +
                shouted + L";;")
                   .c_str()));
  const std::vector<std::string> folders = pathFolders();
  SetEnvironmentVariableW(L"PATH", saved);

  const auto utf8 = [](const wchar_t* text) {
    char bytes[4 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr,
                        nullptr);
    return std::string(bytes) + "\\";
  };
  EXPECT_EQ(systemLibraryFolder(), utf8(read));
  EXPECT_EQ(systemRootFolder(), utf8(windows));
  const std::vector<std::string> expected = {
      "C:\\a\\", "\\\\srv\\share\\d\\", "D:/fwd\\",
      "C:\\b\\", "C:\\f\xc3\xb6lder\\", utf8(read)};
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
      {"one.db", "none.db", false},
  };
  for (const auto& c : cases) {
    FileIdentity first, second;
    std::string error;
    ASSERT_TRUE(examinePath(at(c.first), Links::followed, &first, &error))
        << error;
    ASSERT_TRUE(examinePath(at(c.second), Links::followed, &second, &error))
        << error;
    EXPECT_EQ(sameIdentity(first, second), c.same)
        << c.first << " " << c.second;
  }
}

// A link is a link whether it is followed or not; followed, it shows what
// it leads to, and one that leads nowhere shows nothing.
TEST_F(WholeFiles, LinksFollowedOrNot) {
  FileIdentity facts, one;
  std::string error;
  for (const Links links : {Links::followed, Links::notFollowed}) {
    ASSERT_TRUE(examinePath(at("one.db"), links, &facts, &error)) << error;
    EXPECT_FALSE(facts.link);
    facts.link = true;
    ASSERT_TRUE(examinePath(at("none.db"), links, &facts, &error)) << error;
    EXPECT_FALSE(facts.link);
    EXPECT_EQ(int(facts.kind), int(PathKind::none));
  }
#ifndef _WIN32
  std::filesystem::create_symlink("one.db", folder / "link.db");
  std::filesystem::create_symlink("sub", folder / "sublink");
  std::filesystem::create_symlink("gone.db", folder / "dangling.db");
  ASSERT_TRUE(examinePath(at("one.db"), Links::followed, &one, &error));
  const struct {
    const char* name;
    Links links;
    PathKind kind;
    bool sameAsOne;
  } cases[] = {
      {"link.db", Links::followed, PathKind::file, true},
      {"link.db", Links::notFollowed, PathKind::other, false},
      {"sublink", Links::followed, PathKind::folder, false},
      {"sublink", Links::notFollowed, PathKind::other, false},
      {"sublink/", Links::notFollowed, PathKind::other, false},
      {"dangling.db", Links::followed, PathKind::none, false},
      {"dangling.db", Links::notFollowed, PathKind::other, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(examinePath(at(c.name), c.links, &facts, &error)) << error;
    EXPECT_TRUE(facts.link) << c.name;
    EXPECT_EQ(int(facts.kind), int(c.kind)) << c.name;
    EXPECT_EQ(sameIdentity(facts, one), c.sameAsOne) << c.name;
    if (c.sameAsOne) {
      EXPECT_EQ(facts.size, 3u) << c.name;
    }
  }
#endif
}

#ifndef _WIN32
// A path that the account may not search is not "nothing there": the
// call fails with the system's reason. Root, which searches every folder,
// looks as another account.
TEST_F(WholeFiles, APathThatCannotBeExaminedFails) {
  std::ofstream(folder / "sub" / "hidden.db", std::ios::binary) << "hidden";
  ASSERT_EQ(chmod(at("sub").c_str(), 0), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    FileIdentity facts;
    std::string error;
    int result = 0;
    for (const Links links : {Links::followed, Links::notFollowed})
      if (examinePath(at("sub/hidden.db"), links, &facts, &error) ||
          error != std::strerror(EACCES))
        result = 1;
    _exit(result);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(at("sub").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// Each private folder is new and empty, under a name of its own that ends
// in 32 hexadecimal digits, the account's own and, on POSIX, of mode 0700
// whatever the umask allows.
TEST_F(WholeFiles, PrivateFoldersAreNewAndTheAccountsAlone) {
  const std::string inside = (folder / "").string();
#ifndef _WIN32
  const mode_t kept = umask(0);
#endif
  std::string first, second, error;
  const bool madeFirst = makePrivateFolder(inside, "stem-", &first, &error);
  const bool madeSecond = makePrivateFolder(inside, "stem-", &second, &error);
#ifndef _WIN32
  umask(kept);
#endif
  ASSERT_TRUE(madeFirst && madeSecond) << error;
  EXPECT_NE(first, second);
  for (const std::string& made : {first, second}) {
    ASSERT_EQ(made.rfind(inside + "stem-", 0), 0u) << made;
    const std::string name = made.substr(inside.size() + 5);
    ASSERT_EQ(name.size(), 33u) << made;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << made;
    EXPECT_TRUE(name.back() == '/' || name.back() == '\\') << made;
    EXPECT_TRUE(std::filesystem::is_directory(made)) << made;
    EXPECT_TRUE(std::filesystem::is_empty(made)) << made;
    FileIdentity facts;
    EXPECT_TRUE(examinePath(made, Links::notFollowed, &facts, &error)) << error;
    EXPECT_EQ(int(facts.kind), int(PathKind::folder)) << made;
    EXPECT_FALSE(facts.otherOwner) << made;
    EXPECT_TRUE(facts.privateFolder) << made;
#ifndef _WIN32
    struct stat status;
    ASSERT_EQ(lstat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
#endif
  }
  EXPECT_FALSE(makePrivateFolder(at("none") + "/", "stem-", &first, &error));
  EXPECT_FALSE(error.empty());
}

#ifdef _WIN32
// The folder's list of rights as the system keeps it: protected, nothing
// inherited, full access for the account, SYSTEM and Administrators alone,
// each entry passed down to files and folders made inside.
TEST_F(WholeFiles, PrivateFolderRightsOnWindows) {
  // Wine makes a folder of a Unix mode from the list it is given and
  // gives back a list of its own making: only Windows can show this.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "Wine keeps no list of rights of a folder";
  std::string made, error;
  ASSERT_TRUE(makePrivateFolder((folder / "").string(), "stem-", &made, &error))
      << error;
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system, administratorsSize = sizeof administrators;
  ASSERT_TRUE(
      CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                                 administrators, &administratorsSize));
  const std::wstring wide = std::filesystem::path(made).wstring();
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &acl, nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 3);
  const PSID holders[] = {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, system,
                          administrators};
  for (DWORD index = 0; index < 3; ++index) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, index, &entry));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags,
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, DWORD(FILE_ALL_ACCESS));
    EXPECT_TRUE(
        EqualSid(const_cast<DWORD*>(&allowed->SidStart), holders[index]))
        << index;
  }
  LocalFree(descriptor);
}
#endif

// What is the account's own, and which folders are private as
// makePrivateFolder makes them.
TEST_F(WholeFiles, OwnersAndPrivateFolders) {
  std::string error, made;
  ASSERT_TRUE(makePrivateFolder((folder / "").string(), "stem-", &made, &error))
      << error;
#ifndef _WIN32
  std::filesystem::create_directory(folder / "open");
  for (const auto& [name, mode] :
       {std::pair<const char*, mode_t>{"open", 0777}, {"sub", 0755}})
    ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
  std::filesystem::create_directory(folder / "near");
  ASSERT_EQ(chmod(at("near").c_str(), 0701), 0);
#endif
  const struct {
    std::string path;
    PathKind kind;
    bool privateFolder;
  } cases[] = {
      {made, PathKind::folder, true},
      {at("sub"), PathKind::folder, false},
      {at("one.db"), PathKind::file, false},
      {at("none"), PathKind::none, false},
      {at("none") + "/deeper", PathKind::none, false},
#ifndef _WIN32
      {at("open"), PathKind::folder, false},
      {at("near"), PathKind::folder, false},
#endif
  };
  for (const auto& c : cases) {
    FileIdentity facts;
    EXPECT_TRUE(examinePath(c.path, Links::notFollowed, &facts, &error))
        << c.path << error;
    EXPECT_EQ(int(facts.kind), int(c.kind)) << c.path;
    EXPECT_EQ(facts.privateFolder, c.privateFolder) << c.path;
    if (c.kind != PathKind::none) {
      EXPECT_FALSE(facts.otherOwner) << c.path;
    }
  }
#ifndef _WIN32
  // What another user owns is not the account's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(at("two.db").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(made.c_str(), 65534, 65534), 0);
    for (const std::string& path : {at("two.db"), made}) {
      FileIdentity facts;
      EXPECT_TRUE(examinePath(path, Links::notFollowed, &facts, &error));
      EXPECT_TRUE(facts.otherOwner) << path;
    }
  }
#endif
}

#ifdef _WIN32
// A file of the system's, which belongs to TrustedInstaller, is not the
// account's own, nor the owner's that its new files get. Wine shows every
// file as the running account's: only Windows can show this.
TEST(ExaminePath, TheSystemsFilesAreAnothersOnWindows) {
  if (underWine()) GTEST_SKIP() << "Wine keeps no owners";
  std::string error;
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  FileIdentity facts;
  const std::string kernel =
      std::filesystem::path(std::wstring(system) + L"\\kernel32.dll")
          .u8string();
  ASSERT_TRUE(examinePath(kernel, Links::followed, &facts, &error)) << error;
  EXPECT_TRUE(facts.otherOwner) << kernel;
}
#endif

TEST_F(WholeFiles, ListFolderNamesEveryEntry) {
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(listFolder((folder / "").string(), &names, &error)) << error;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.db", "sub", "two.db"}));
  EXPECT_FALSE(listFolder(at("none") + "/", &names, &error));
  EXPECT_FALSE(error.empty());
}

// A tree goes whole; nothing outside it goes with it, not through a link
// either; a path that is a link loses the link alone.
TEST_F(WholeFiles, RemoveTreeNeverThroughALink) {
  const std::filesystem::path tree = folder / "tree";
  std::filesystem::create_directories(tree / "a" / "b");
  std::ofstream(tree / "top.db", std::ios::binary) << "top";
  std::ofstream(tree / "a" / "b" / "deep.db", std::ios::binary) << "deep";
  std::filesystem::create_directories(tree / "empty");
  // A read-only file goes too.
  std::ofstream(tree / "a" / "read-only.db", std::ios::binary) << "ro";
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW((tree / "a" / "read-only.db").c_str(),
                                 FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(chmod((tree / "a" / "read-only.db").c_str(), 0444), 0);
#endif
#ifndef _WIN32
  std::filesystem::create_symlink(folder / "sub", tree / "a" / "tosub");
  std::filesystem::create_symlink(folder / "one.db", tree / "toone");
  std::ofstream(folder / "sub" / "kept.db", std::ios::binary) << "kept";
  std::filesystem::create_directory_symlink(folder / "sub", folder / "sublink");
#endif
  std::string error;
  EXPECT_TRUE(removeTree(tree.string() + "/", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_TRUE(std::filesystem::exists(folder / "one.db"));
  EXPECT_TRUE(std::filesystem::exists(folder / "sub"));
  // A file alone, and nothing at all.
  EXPECT_TRUE(removeTree(at("two.db"), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(folder / "two.db"));
  EXPECT_TRUE(removeTree(at("none"), &error)) << error;
#ifndef _WIN32
  EXPECT_TRUE(removeTree(at("sublink"), &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "sublink"));
  EXPECT_EQ(fileBytes(folder / "sub" / "kept.db"), "kept");
  // What cannot be removed is named; the rest goes. Another user's tree,
  // where that user reaches it, holding a folder of root's.
  if (geteuid() != 0) return;
  const std::filesystem::path others =
      std::filesystem::temp_directory_path() /
      ("platform_test_tree_" + std::to_string(processNumber()));
  std::filesystem::remove_all(others);
  std::filesystem::create_directories(others / "stays");
  std::ofstream(others / "stays" / "held.db", std::ios::binary) << "held";
  std::ofstream(others / "goes.db", std::ios::binary) << "goes";
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((others / "goes.db").c_str(), 65534, 65534), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::string reason;
    const bool removed = setgid(65534) == 0 && setuid(65534) == 0 &&
                         !removeTree(others.string(), &reason) &&
                         reason == (others / "stays" / "held.db").string() +
                                       ": Permission denied";
    _exit(removed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(others / "goes.db"));
  EXPECT_TRUE(std::filesystem::exists(others / "stays" / "held.db"));
  std::filesystem::remove_all(others);
#endif
}

#ifndef _WIN32
// An account's own folder that it may read but not write (0500) keeps
// nothing from the removal: what is in it goes, and so does the folder.
// Root writes every folder, so the removal runs as another user, in a
// tree of that user's.
TEST_F(WholeFiles, RemoveTreeEmptiesAFolderOfItsOwnThatItMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const std::filesystem::path theirs =
      std::filesystem::temp_directory_path() /
      ("platform_test_closed_" + std::to_string(processNumber()));
  std::filesystem::remove_all(theirs);
  std::filesystem::create_directories(theirs / "closed" / "deeper");
  std::ofstream(theirs / "closed" / "in.db", std::ios::binary) << "in";
  std::ofstream(theirs / "closed" / "deeper" / "in.db") << "in";
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(theirs))
    ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((theirs / "closed" / "deeper").c_str(), 0500), 0);
  ASSERT_EQ(chmod((theirs / "closed").c_str(), 0500), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::string reason;
    const bool removed = setgid(65534) == 0 && setuid(65534) == 0 &&
                         removeTree((theirs / "closed").string(), &reason);
    if (!removed) fprintf(stderr, "%s\n", reason.c_str());
    _exit(removed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(theirs / "closed"));
  std::error_code ignored;
  chmod((theirs / "closed").c_str(), 0700);
  chmod((theirs / "closed" / "deeper").c_str(), 0700);
  std::filesystem::remove_all(theirs, ignored);
}
#endif

// A lock file is made new, is held until it is let go of, and is no more
// held once its holder is gone.
TEST_F(WholeFiles, LockFiles) {
  const std::string lock = at("lock");
  std::string error;
  bool held = true;
  EXPECT_TRUE(lockHeld(lock, &held, &error)) << error;
  EXPECT_FALSE(held);
  intptr_t first = 0, second = 0;
  ASSERT_TRUE(createLockFile(lock, &first, &error)) << error;
  EXPECT_TRUE(lockHeld(lock, &held, &error)) << error;
  EXPECT_TRUE(held);
  // Never a second lock of the same name, nor over another file.
  EXPECT_FALSE(createLockFile(lock, &second, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(createLockFile(at("one.db"), &second, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(fileBytes(folder / "one.db"), "one");
  EXPECT_TRUE(releaseLockFile(first, lock, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_TRUE(lockHeld(lock, &held, &error)) << error;
  EXPECT_FALSE(held);
#ifndef _WIN32
  // A holder killed: the file stays, the lock does not.
  const pid_t child = fork();
  if (child == 0) {
    intptr_t taken = 0;
    std::string reason;
    if (!createLockFile(lock, &taken, &reason)) _exit(1);
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::exists(lock));
  held = true;
  EXPECT_TRUE(lockHeld(lock, &held, &error)) << error;
  EXPECT_FALSE(held);
  // A link in place of the lock is not opened.
  std::filesystem::remove(lock);
  std::filesystem::create_symlink("one.db", lock);
  EXPECT_FALSE(lockHeld(lock, &held, &error));
  EXPECT_FALSE(createLockFile(lock, &first, &error));
#endif
}

// A file's identity is its own, whatever name leads to it; the names that
// lead to it are counted; a link is not what it leads to.
TEST_F(WholeFiles, IdentityOfTheNameItself) {
  FileIdentity one, again, two, sub;
  std::string error;
  const Links itself = Links::notFollowed;
  ASSERT_TRUE(examinePath(at("one.db"), itself, &one, &error)) << error;
  ASSERT_TRUE(examinePath(at("sub/../one.db"), itself, &again, &error))
      << error;
  ASSERT_TRUE(examinePath(at("two.db"), itself, &two, &error)) << error;
  ASSERT_TRUE(examinePath(at("sub"), itself, &sub, &error)) << error;
  EXPECT_TRUE(sameIdentity(one, again));
  EXPECT_FALSE(sameIdentity(one, two));
  EXPECT_EQ(one.kind, PathKind::file);
  EXPECT_EQ(one.size, 3u);
  EXPECT_EQ(one.names, 1u);
  EXPECT_FALSE(one.otherOwner);
  EXPECT_EQ(sub.kind, PathKind::folder);
  std::filesystem::create_hard_link(folder / "one.db", folder / "second.db");
  ASSERT_TRUE(examinePath(at("one.db"), itself, &one, &error)) << error;
  EXPECT_EQ(one.names, 2u);
#ifndef _WIN32
  std::filesystem::create_symlink("one.db", folder / "link.db");
  FileIdentity link;
  ASSERT_TRUE(examinePath(at("link.db"), itself, &link, &error)) << error;
  EXPECT_EQ(link.kind, PathKind::other);
  EXPECT_FALSE(sameIdentity(link, one));
#endif
}

// The check sees each file that SQLite opens, by its identity, before
// SQLite uses it; a refusal fails the open, and without a check SQLite
// opens as ever.
std::vector<FileIdentity> checkedOpens;
bool refuseOpens = false;
bool recordOpen(const std::string&, const FileIdentity& opened, OpenedWhere) {
  checkedOpens.push_back(opened);
  return !refuseOpens;
}

TEST_F(WholeFiles, SqliteOpensPassTheCheck) {
  const std::string database = at("checked.db");
  std::string error;
  for (const bool refuse : {true, false}) {
    checkedOpens.clear();
    refuseOpens = refuse;
    ASSERT_TRUE(checkDatabaseOpens(recordOpen, &error)) << error;
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(database.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const int wrote =
        opened == SQLITE_OK
            ? sqlite3_exec(db, "create table t(x); insert into t values(1);",
                           nullptr, nullptr, nullptr)
            : opened;
    sqlite3_close(db);
    ASSERT_TRUE(checkDatabaseOpens(nullptr, &error)) << error;
    ASSERT_FALSE(checkedOpens.empty()) << "refused: " << refuse;
    if (refuse) {
      EXPECT_EQ(opened, SQLITE_CANTOPEN);
      // Made by the system's open, and not one byte of SQLite's in it.
      EXPECT_EQ(std::filesystem::file_size(database), 0u);
      continue;
    }
    EXPECT_EQ(wrote, SQLITE_OK);
    FileIdentity file;
    ASSERT_TRUE(examinePath(database, Links::notFollowed, &file, &error))
        << error;
    EXPECT_TRUE(sameIdentity(checkedOpens.front(), file));
    EXPECT_EQ(checkedOpens.front().kind, PathKind::file);
  }
  // No check: nothing is shown, the open works.
  checkedOpens.clear();
  sqlite3* db = nullptr;
  EXPECT_EQ(
      sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  EXPECT_TRUE(checkedOpens.empty());
}

// A folder is held from the root one name at a time: a path through a
// link (a reparse point on Windows) is refused as one, and what is held
// is the folder the names led to, whatever is done to them afterwards.
TEST_F(WholeFiles, HeldFolderIsTheOneTheNamesLedTo) {
  std::string error, name;
  bool linked = true;
  HeldFolder held;
  ASSERT_TRUE(
      holdFolderOf(at("sub/../sub/new.db"), &held, &name, &linked, &error))
      << error;
  EXPECT_FALSE(linked);
  EXPECT_EQ(name, "new.db");
  FileIdentity sub, named;
  ASSERT_TRUE(examinePath(at("sub"), Links::notFollowed, &sub, &error))
      << error;
  std::ofstream(folder / "sub/new.db") << "new";
  ASSERT_TRUE(entryIdentity(held, "new.db", &named, &error)) << error;
  ASSERT_TRUE(
      examinePath(held.path + "new.db", Links::notFollowed, &sub, &error))
      << error;
  EXPECT_TRUE(sameIdentity(named, sub));
  EXPECT_EQ(named.kind, PathKind::file);
  EXPECT_FALSE(entryIdentity(held, "none.db", &named, &error));
  // A name that ends in a separator names no file.
  HeldFolder none;
  EXPECT_FALSE(holdFolderOf(at("sub") + "/", &none, &name, &linked, &error));
  EXPECT_FALSE(linked);
#ifndef _WIN32
  // The folder renamed away and a link put in its place: the held one is
  // still the one reached, and a new path through the link is refused.
  std::filesystem::rename(folder / "sub", folder / "moved");
  std::filesystem::create_directory_symlink(".", folder / "sub");
  ASSERT_TRUE(entryIdentity(held, "new.db", &named, &error)) << error;
  EXPECT_TRUE(sameIdentity(named, sub));
  EXPECT_FALSE(holdFolderOf(at("sub/new.db"), &none, &name, &linked, &error));
  EXPECT_TRUE(linked);
  EXPECT_FALSE(error.empty());
#else
  // Held without sharing its removal: no one renames it away meanwhile.
  // Wine renames a folder whatever handles are open on it: only Windows
  // can show this.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  if (!wine) {
    EXPECT_FALSE(MoveFileW((folder / "sub").wstring().c_str(),
                           (folder / "moved").wstring().c_str()));
  }
  // A folder link on the way, where the system makes one that shows as a
  // reparse point (Wine keeps its links as the host's, which show as
  // folders; real Windows shows every link and junction).
  const bool made = CreateSymbolicLinkW(
      (folder / "linked").wstring().c_str(), L"sub",
      SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
  FileIdentity linkFacts;
  if (made &&
      examinePath(at("linked"), Links::notFollowed, &linkFacts, &error) &&
      linkFacts.link) {
    EXPECT_FALSE(
        holdFolderOf(at("linked/new.db"), &none, &name, &linked, &error));
    EXPECT_TRUE(linked);
  }
#endif
  releaseFolder(&held);
  EXPECT_EQ(held.handle, -1);
}

// SQLite's calls for a confined file and its journal reach the folder
// held, and each open is shown to the check as in that folder; a file of
// another name is not confined. On POSIX the folder is then swapped for a
// link: the journal that SQLite makes next is still made in the folder
// held, nothing beside the link's target.
std::vector<std::pair<std::string, OpenedWhere>> placedOpens;
bool recordPlace(const std::string& path, const FileIdentity&,
                 OpenedWhere where) {
  placedOpens.emplace_back(path, where);
  return true;
}

TEST_F(WholeFiles, ConfinedFileAndJournalStayInTheHeldFolder) {
  std::string error, name;
  bool linked = false;
  HeldFolder held;
  ASSERT_TRUE(holdFolderOf(at("sub/pages.db"), &held, &name, &linked, &error))
      << error;
  ASSERT_TRUE(checkDatabaseOpens(recordPlace, &error)) << error;
  ASSERT_TRUE(confineDatabaseFile(&held, name, &error)) << error;
  placedOpens.clear();
  sqlite3* db = nullptr;
  const std::string full = held.path + name;
  ASSERT_EQ(sqlite3_open_v2(full.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                SQLITE_OPEN_NOFOLLOW,
                            nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "create table t(x); insert into t values(1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
#ifndef _WIN32
  std::filesystem::rename(folder / "sub", folder / "moved");
  std::filesystem::create_directory_symlink(".", folder / "sub");
  EXPECT_EQ(
      sqlite3_exec(db, "insert into t values(2);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(folder / "pages.db-journal"));
  EXPECT_FALSE(std::filesystem::exists(folder / "pages.db"));
#endif
  sqlite3_close(db);
  // Another file is not confined.
  sqlite3* other = nullptr;
  sqlite3_open_v2(at("other.db").c_str(), &other,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(other, "create table t(x);", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(confineDatabaseFile(nullptr, "", &error)) << error;
  ASSERT_TRUE(checkDatabaseOpens(nullptr, &error)) << error;
  releaseFolder(&held);
  bool journal = false, file = false, unconfined = false;
  for (const auto& open : placedOpens) {
    const bool ours = open.first.rfind(full, 0) == 0;
    if (ours && open.second == OpenedWhere::inFolder) {
      file = file || open.first == full;
      journal = journal || open.first == full + "-journal";
    }
    if (ours && open.second != OpenedWhere::inFolder)
      ADD_FAILURE() << open.first << " not in the folder held";
    const std::string otherName = "other.db";
    if (open.first.size() > otherName.size() &&
        open.first.compare(open.first.size() - otherName.size(),
                           otherName.size(), otherName) == 0)
      unconfined = open.second == OpenedWhere::unconfined;
  }
  EXPECT_TRUE(file);
  EXPECT_TRUE(journal);
  EXPECT_TRUE(unconfined);
#ifndef _WIN32
  // Both rows went into the file of the folder held.
  sqlite3* moved = nullptr;
  std::string rows;
  sqlite3_open_v2((folder / "moved/pages.db").string().c_str(), &moved,
                  SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(
      moved, "select count(*) from t;",
      [](void* text, int, char** values, char**) {
        *static_cast<std::string*>(text) = values[0] ? values[0] : "";
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(moved);
  EXPECT_EQ(rows, "2");
#endif
}

TEST_F(WholeFiles, ReadWholeFileKeepsEveryByte) {
  const std::string bytes =
      std::string("a\0b\r\n", 5) + std::string(70000, 'x');
  std::ofstream(folder / "bytes", std::ios::binary) << bytes;
  std::string read, error;
  ASSERT_TRUE(readWholeFile(at("bytes"), &read, &error)) << error;
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(readWholeFile(at("none.db"), &read, &error));
  EXPECT_FALSE(error.empty());
}

// What the loader's failure gives: the system's code and text, and what
// the code tells of the file at fault. A file of bytes that are no image
// is a bad image that does not map alone either; a path with nothing
// there is a missing module to Windows, which is why only files that are
// there are handed to the loader.
TEST(LoadingLibraries, AFailureGivesTheSystemsCodeAndText) {
  TempFolder where("fileshelf-platform-test");
  const std::string folder = where.path().u8string() + "/";
  const std::string noImage = folder + libraryFileName("noimage");
  std::ofstream(noImage, std::ios::binary) << std::string(600, '\xa7');
  const std::string absent = folder + libraryFileName("absent");
  void* library = nullptr;
  LoadFailure failure;
  ASSERT_FALSE(loadLibrary(noImage, {}, &library, &failure));
#ifdef _WIN32
  EXPECT_EQ(int(failure.fault), int(LoadFault::badImage));
  EXPECT_EQ(failure.code, ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(failure.mapsAlone);
  EXPECT_EQ(failure.text, systemErrorText(failure.code, noImage));
#else
  EXPECT_EQ(int(failure.fault), int(LoadFault::other));
  EXPECT_EQ(failure.code, 0);
  EXPECT_NE(failure.text.find(noImage), std::string::npos) << failure.text;
#endif
  failure = LoadFailure();
  ASSERT_FALSE(loadLibrary(absent, {}, &library, &failure));
#ifdef _WIN32
  EXPECT_EQ(int(failure.fault), int(LoadFault::moduleMissing));
  EXPECT_EQ(failure.code, ERROR_MOD_NOT_FOUND);
#else
  EXPECT_EQ(int(failure.fault), int(LoadFault::other));
  EXPECT_NE(failure.text.find(absent), std::string::npos) << failure.text;
#endif
  EXPECT_EQ(library, nullptr);
}

// The system's text for a code, its insert (Windows' "%1") filled with the
// caller's subject, or kept as the system wrote it for "".
TEST(SystemErrorText, TheCallerNamesTheSubject) {
#ifdef _WIN32
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT}) {
    const std::string prefix = "error " + std::to_string(code) + ": ";
    const std::string raw = systemErrorText(code, "");
    const std::string named = systemErrorText(code, "THE SUBJECT");
    EXPECT_EQ(raw.compare(0, prefix.size(), prefix), 0) << raw;
    EXPECT_GT(raw.size(), prefix.size()) << raw;
    EXPECT_NE(raw.back(), '\n') << raw;
    std::string expected = raw;
    const size_t insert = expected.find("%1");
    if (insert != std::string::npos) expected.replace(insert, 2, "THE SUBJECT");
    EXPECT_EQ(named, expected) << raw;
  }
#else
  for (const int code : {ENOENT, EACCES, ENOSPC}) {
    EXPECT_EQ(systemErrorText(code, "the subject"), std::strerror(code));
    EXPECT_EQ(systemErrorText(code, ""), std::strerror(code));
  }
#endif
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
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {"/tmp", "/tmp/"},
      {"/tmp/", "/tmp/"},
      {"/nonexistent-tmp", nullptr},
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

#ifndef _WIN32
// The longest path that the system opens whole: the system takes a path of
// longestPath() bytes (nothing is there, which is no error), and refuses
// one a byte longer for its length, at every call the same.
TEST(LongestPath, TheSystemTakesItAndRefusesOneByteMore) {
  std::string path;
  while (path.size() + 101 <= longestPath())
    path += "/" + std::string(100, 'p');
  path += "/" + std::string(longestPath() - path.size() - 1, 'q');
  ASSERT_EQ(path.size(), longestPath());
  FileIdentity facts;
  std::string error;
  EXPECT_TRUE(examinePath(path, Links::notFollowed, &facts, &error)) << error;
  EXPECT_EQ(int(facts.kind), int(PathKind::none));
  const std::string longer = path + "q";
  const std::string tooLong = std::strerror(ENAMETOOLONG);
  std::string bytes;
  EXPECT_FALSE(examinePath(longer, Links::notFollowed, &facts, &error));
  EXPECT_EQ(error, tooLong);
  error.clear();
  EXPECT_FALSE(readWholeFile(longer, &bytes, &error));
  EXPECT_EQ(error, tooLong);
  void* library = nullptr;
  LoadFailure failure;
  EXPECT_FALSE(loadLibrary(longer, {}, &library, &failure));
  EXPECT_NE(failure.text.find(tooLong), std::string::npos) << failure.text;
}
#endif

}  // namespace
