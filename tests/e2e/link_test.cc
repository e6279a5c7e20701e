// The client library, bound when the program runs: a host without it still
// serves every switch that needs no server; the switches that need one end
// at their connect step as if the server could not be reached, after one
// line on standard error that says what is missing and where it was looked
// for; and a library that exports its calls under plain or under either
// 32-bit decoration serves the main job alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const seededTable = FILES_TABLE_SQL
    "INSERT INTO files (fileid, area, filename, description) VALUES "
    "(7, 1, 'KEPT.ZIP', 'must stay');";

// Everything the database holds, to see that a run left it as it was.
std::string everything(const std::string& folder) {
  return queryDatabase(folder,
                       "select type, name, sql from sqlite_master order by "
                       "name") +
         queryDatabase(folder, "select * from files order by fileid");
}

Outcome runAs(const std::string& program, Invocation run) {
  run.program = program;
  return runProgram(run);
}

TEST(ClientLibrary, SwitchesWithoutTheServerNeedNoLibrary) {
  const std::string bare = programCopy("");
  const Invocation runs[] = {
      {{"/c"}},
      {{"/c"}, seededTable},
      {{"/i"}, seededTable},
      {{"/d"}, seededTable},
      {{"/r"}, seededTable},
      {{"/v"}, seededTable},
      {{"/a"}, seededTable},
      {{"/s", "select fileid, filename from files"}, seededTable},
      {{"/s", "select fileid, filename from files", "/w"}, seededTable},
      {{"/?"}},
  };
  for (const Invocation& run : runs) {
    const std::string label = run.args[0] + (run.setupSql ? " on a table" : "");
    const Outcome expected = runProgram(run);
    const Outcome got = runAs(bare, run);
    EXPECT_EQ(got.out, expected.out) << label;
    EXPECT_EQ(got.err, expected.err) << label;
    EXPECT_EQ(got.status, expected.status) << label;
    EXPECT_EQ(got.status, 0) << label;
    EXPECT_EQ(everything(got.folder), everything(expected.folder)) << label;
    EXPECT_EQ(readFile(got.folder, "sqloutput.htm"),
              readFile(expected.folder, "sqloutput.htm"))
        << label;
  }
}

// One line on standard error, then the console of an unreachable server.
void expectConnectFailure(
    const std::string& program, const char* switchText,
    const std::string& errorPart,
    std::function<void(const std::string&)> prepare = nullptr) {
  const Invocation unreachable{{switchText}, seededTable, nullptr};
  const Outcome expected = runProgram(unreachable);
  ASSERT_EQ(expected.status, 1) << switchText;
  // The catalogue is there: only the library is missing.
  Invocation run{{switchText}, seededTable, demoCatalogue()};
  run.prepare = prepare;
  const Outcome got = runAs(program, run);
  EXPECT_EQ(got.out, expected.out) << switchText;
  EXPECT_EQ(got.status, 1) << switchText;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1)
      << switchText << ": " << got.err;
  EXPECT_EQ(got.err.compare(0, 26, "Error: the client library "), 0)
      << switchText << ": " << got.err;
  EXPECT_NE(got.err.find(errorPart), std::string::npos)
      << switchText << ": " << got.err;
  EXPECT_EQ(everything(got.folder), everything(expected.folder)) << switchText;
}

// What the line on standard error says of a library that is not there.
std::string missingLibrary() {
  return "was not found: looked for in the program's folder (";
}

TEST(ClientLibrary, MissingLibraryIsAnUnreachableServer) {
  const std::string bare = programCopy("");
  for (const char* switchText : {"/e", "/q", "/u"})
    expectConnectFailure(bare, switchText, missingLibrary());
}

// The current folder is the data folder, which others may be able to write
// to: a library there is never loaded.
TEST(ClientLibrary, LibraryInTheCurrentFolderIsNotLoaded) {
  const std::string library = builtLibrary();
  ASSERT_FALSE(library.empty()) << "no stand-in beside the program";
  const std::string name = std::filesystem::path(library).filename().string();
  const auto planted = [&](const std::string& folder) {
    std::filesystem::copy_file(library, folder + "/" + name);
  };
  expectConnectFailure(programCopy(""), "/q", missingLibrary(), planted);
}

// In a log of both streams the library's reason stands after the lines of
// the steps before the connect, and before the connect error.
TEST(ClientLibrary, OneLogHoldsTheReasonInItsPlace) {
  const struct {
    const char* label;
    std::string program;
    OptionalText catalogue;
    const char* reason;
  } cases[] = {
      {"no library", programCopy(""), demoCatalogue(),
       "Error: the client library "},
      {"the library's own complaint", "", "{\"files\": [oops", "wcsrv2: "},
  };
  for (const auto& c : cases) {
    Invocation run{{"/e"}, seededTable, c.catalogue};
    run.oneLog = true;
    const Outcome got = runAs(c.program, run);
    const std::string head = banner() + openLine() + c.reason;
    EXPECT_EQ(got.out.compare(0, head.size(), head), 0) << c.label << got.out;
    const std::string tail = "\nError: Could not Connect to Wildcat! Server";
    ASSERT_GE(got.out.size(), tail.size()) << c.label;
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail)
        << c.label << got.out;
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'),
              std::count(head.begin(), head.end(), '\n') + 1)
        << c.label << got.out;
    EXPECT_EQ(got.status, 1) << c.label;
  }
}

TEST(ClientLibrary, FirstMissingCallIsNamed) {
  const std::string incomplete = builtLibrary("incomplete");
  ASSERT_FALSE(incomplete.empty()) << "no variants/incomplete library built";
  const std::string program = programCopy(incomplete);
  for (const char* switchText : {"/e", "/u"})
    expectConnectFailure(program, switchText,
                         "has no call GetFirstFileRec (looked for "
                         "GetFirstFileRec");
}

// A library that calls a function that nothing defines is refused when it
// is loaded, before the connect: bound lazily, it would die in the walk.
TEST(ClientLibrary, ALibraryWithAnUndefinedFunctionIsNotBound) {
  const std::string unbound = builtLibrary("unbound");
  if (unbound.empty()) GTEST_SKIP() << "only POSIX linkers make it";
  for (const char* switchText : {"/e", "/u"})
    expectConnectFailure(programCopy(unbound), switchText,
                         " could not be loaded (");
  expectConnectFailure(programCopy(unbound), "/u",
                       "undefined symbol: fileshelfNowhere)");
}

TEST(ClientLibrary, LibraryOfTheOtherWidthIsNamed) {
  const char* other = std::getenv("FILESHELF_OTHER_WIDTH_LIBRARY");
  if (!other || !*other) GTEST_SKIP() << "no library of another width named";
  const char* width = std::getenv("FILESHELF_WINE_BITS");
  ASSERT_TRUE(width && *width) << "FILESHELF_WINE_BITS names the width";
  expectConnectFailure(programCopy(other), "/u",
                       std::string("is not a ") + width + "-bit library");
}

// The main job through `runCopy` (a copy of the program with a library
// beside it) gives the rows that the build's own program and stand-in give.
void expectSameMainJob(const std::function<Outcome(Invocation)>& runCopy,
                       const std::string& label) {
  std::string rows[2];
  for (int i = 0; i < 2; ++i) {
    const auto run = [&](Invocation invocation) {
      return i ? runCopy(invocation) : runProgram(invocation);
    };
    const Outcome quick = run({{"/q"}, nullptr, demoCatalogue()});
    ASSERT_EQ(quick.status, 0) << label << "\n" << quick.out << quick.err;
    EXPECT_EQ(quick.err, "") << label;
    Invocation sync{{"/u"}, nullptr, demoCatalogue()};
    sync.folder = quick.folder;
    const Outcome synced = run(sync);
    ASSERT_EQ(synced.status, 0) << label << "\n" << synced.out << synced.err;
    rows[i] =
        queryDatabase(quick.folder, "select * from files order by fileid");
  }
  EXPECT_GT(rows[0].size(), 1000u) << label;
  EXPECT_EQ(rows[1], rows[0]) << label;
}

// The same through a copy of the program with `library` beside it.
// `inChild` prepares the environment of the copy's runs.
void expectSameMainJob(const std::string& library, const std::string& label,
                       std::function<bool()> inChild = nullptr) {
  const std::string program = programCopy(library);
  expectSameMainJob(
      [&](Invocation run) {
        run.inChild = inChild;
        return runAs(program, run);
      },
      label);
}

TEST(ClientLibrary, PlainNamesServeTheMainJob) {
  const std::string plain = builtLibrary();
  ASSERT_FALSE(plain.empty()) << "no stand-in beside the program";
  expectSameMainJob(plain, "plain names");
}

// The server's folder on PATH, the program elsewhere. Wine adds WINEPATH to
// the PATH that the program sees.
TEST(ClientLibrary, LibraryOnThePathServesTheMainJob) {
  const std::string library = builtLibrary();
  if (library.find("wcsrv2.dll") == std::string::npos)
    GTEST_SKIP() << "only Windows searches PATH for the library";
  const std::string serverFolder = programCopy(library);
  // The copy's command ends with the program's path; its folder holds the
  // library.
  std::string folder = serverFolder.substr(serverFolder.rfind(' ') + 1);
  folder = "Z:" + folder.substr(0, folder.rfind('/'));
  std::replace(folder.begin(), folder.end(), '/', '\\');
  expectSameMainJob("", "the library on PATH", [folder] {
    return setenv("WINEPATH", folder.c_str(), 1) == 0;
  });
}

// name@N as MinGW exports it, _name@N as Visual C++ does.
TEST(ClientLibrary, DecoratedNamesServeTheMainJob) {
  const char* expected = std::getenv("FILESHELF_EXPECT_DECORATED");
  const bool required = expected && std::strcmp(expected, "1") == 0;
  for (const char* variant : {"decorated", "underscored"}) {
    const std::string library = builtLibrary(variant);
    if (library.empty()) {
      if (required) ADD_FAILURE() << "no variants/" << variant << " library";
      continue;
    }
    expectSameMainJob(library, variant);
  }
  if (!required && builtLibrary("decorated").empty())
    GTEST_SKIP() << "decorated names are a 32-bit Windows form";
}

// A copy of the program in a folder of the test's choosing. Its command is
// kept word by word, since a folder's name may hold a blank, on which
// Invocation::program would split it; runPlaced starts it from inside the
// harness's child, once its folder, streams and environment are set.
struct PlacedProgram {
  std::vector<std::string> command;  // the program's path last
  fs::path folder;
  std::string libraryName;  // wcsrv2.dll or libwcsrv2.so
  int descriptor = -1;      // started through this one when it is open
};

// A folder of its own for the test's files, beside a fresh copy's.
PlacedProgram freshPlacement() {
  PlacedProgram placed;
  placed.command = words(programCopy(""));
  const fs::path program = placed.command.back();
  placed.folder = program.parent_path().parent_path();
  placed.libraryName = libraryName();
  return placed;
}

// A copy of the program in `folderName` (under a fresh folder), with
// `library` beside it under the name the program loads, or none for "".
PlacedProgram placeProgram(const std::string& folderName,
                           const std::string& library) {
  PlacedProgram placed = freshPlacement();
  const fs::path source = placed.command.back();
  placed.folder /= folderName;
  fs::create_directories(placed.folder);
  fs::copy_file(source, placed.folder / source.filename());
  if (!library.empty())
    fs::copy_file(library, placed.folder / placed.libraryName);
  placed.command.back() = (placed.folder / source.filename()).string();
  return placed;
}

// Runs `run` through the placed copy; `before` prepares its environment.
Outcome runPlaced(const PlacedProgram& placed, Invocation run,
                  std::function<bool()> before = nullptr) {
  std::vector<std::string> command = placed.command;
  command.insert(command.end(), run.args.begin(), run.args.end());
  const int descriptor = placed.descriptor;
  run.inChild = [command, descriptor, before] {
    if (before && !before()) return false;
    std::vector<std::string> argvText = command;
    std::vector<char*> argv;
    for (std::string& word : argvText) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    if (descriptor >= 0)
      fexecve(descriptor, argv.data(), environ);
    else
      execvp(argv[0], argv.data());
    return false;
  };
  return runProgram(run);
}

// The line that says the library is nowhere that the placed program
// looks, its own folder included.
std::string notFoundLine(const PlacedProgram& placed) {
  const std::string start = "Error: the client library " + placed.libraryName +
                            " was not found: looked for in the program's "
                            "folder (" +
                            asTheProgramSeesIt(placed.folder / "");
  if (placed.libraryName == "wcsrv2.dll")
    return start + "), the system folders and the folders on PATH\n";
  return start + ")\n";
}

// The stand-in, which would serve the run, everywhere that a search from
// the current folder could reach: the folder itself, q\ (a ';' in a
// folder's name makes "q\" an entry), sub\ and ..\x\ (relative PATH
// entries).
void plantEverywhere(const std::string& folder) {
  const std::string library = builtLibrary();
  const std::string name = fs::path(library).filename().string();
  for (const char* under : {"", "q", "sub", "../x"}) {
    const fs::path at = fs::path(folder) / under;
    fs::create_directories(at);
    fs::copy_file(library, at / name);
  }
}

// `err` without the line in which a sanitizer's run-time, in a build made
// with one, says that it cannot read the program's path either: that line
// is the run-time's own, not the program's.
std::string programsOwn(const std::string& err) {
  std::string own;
  for (size_t at = 0; at < err.size();) {
    const size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    if (line.compare(0, 2, "==") != 0 ||
        line.find("==WARNING: reading executable name failed") ==
            std::string::npos)
      own += line;
    at = end;
  }
  return own;
}

// The console of an unreachable server and `errorLine` on standard error,
// the database as it was.
void expectNotLoaded(const char* label, const PlacedProgram& placed,
                     const std::string& errorLine,
                     std::function<bool()> before = nullptr) {
  const Outcome expected = runProgram({{"/q"}, seededTable, nullptr});
  ASSERT_EQ(expected.status, 1) << label;
  Invocation run{{"/q"}, seededTable, demoCatalogue()};
  run.prepare = plantEverywhere;
  const Outcome got = runPlaced(placed, run, before);
  EXPECT_EQ(programsOwn(got.err), errorLine) << label;
  EXPECT_EQ(got.out, expected.out) << label;
  EXPECT_EQ(got.status, 1) << label;
  EXPECT_EQ(everything(got.folder), everything(expected.folder)) << label;
}

// A folder name of `length` bytes, in folders of 200 bytes or less.
std::string longFolderName(size_t length) {
  std::string name;
  while (name.size() < length) {
    if (!name.empty()) name += '/';
    name += std::string(std::min<size_t>(200, length - name.size()), 'l');
  }
  return name;
}

// More than MAX_PATH (260) under Wine; natively past the first buffer that
// the program reads its own path into, and short of the 4,096 bytes at
// which the system no longer says it, or opens a file in its folder.
size_t longPathLength() { return otherBuild() ? 300 : 3000; }

// Every way in from the current folder that a search has had: a library
// there, or below it, must not be loaded whatever the program's path and
// PATH hold; the line names the program's folder that was looked in.
TEST(ClientLibrary, NoWayInFromTheCurrentFolder) {
  // Wine adds WINEPATH to the PATH that the program sees; the native
  // program is started by its full path, so PATH may be anything.
  const char* const pathVariable = otherBuild() ? "WINEPATH" : "PATH";
  const struct {
    const char* label;
    std::string folder;       // the program's folder, in a fresh one
    const char* pathEntries;  // PATH for the run, or null to keep it
  } cases[] = {
      {"PATH with empty and relative entries", "placed",
       otherBuild() ? ";.;sub;..\\x;;" : "::.:sub:../x::"},
      {"a long program path", longFolderName(longPathLength()), nullptr},
      {"a ';' in the program's folder name", "p;q", nullptr},
  };
  for (const auto& c : cases) {
    const PlacedProgram placed = placeProgram(c.folder, "");
    const char* entries = c.pathEntries;
    expectNotLoaded(c.label, placed, notFoundLine(placed), [=] {
      return !entries || setenv(pathVariable, entries, 1) == 0;
    });
  }
}

// The program's own folder holds its library, whatever the folder's name:
// the search takes it from there.
TEST(ClientLibrary, ItsOwnFolderServesWhateverItsName) {
  const std::string library = builtLibrary();
  ASSERT_FALSE(library.empty()) << "no stand-in beside the program";
  const struct {
    const char* label;
    std::string folder;
  } cases[] = {
      {"a blank in the folder's name", "pro gram"},
      {"a folder name of Latin, Greek and Han letters",
       "f\xc3\xb6lder-\xce\xa9-\xe6\xbc\xa2"},
      {"a ';' in the folder's name", "p;q"},
      {"a long program path", longFolderName(longPathLength())},
  };
  for (const auto& c : cases) {
    const PlacedProgram placed = placeProgram(c.folder, library);
    expectSameMainJob([&](Invocation run) { return runPlaced(placed, run); },
                      c.label);
  }
}

// A folder deeper than the system will name in one path: made, filled and
// removed one folder at a time, through descriptors.
class DeepFolder {
 public:
  DeepFolder(const fs::path& base, size_t length) {
    folders_.push_back(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t total = base.string().size(); total < length;
         total += 1 + name_.size()) {
      mkdirat(folders_.back(), name_.c_str(), 0755);
      folders_.push_back(openat(folders_.back(), name_.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  ~DeepFolder() {
    for (const std::string& file : files_)
      unlinkat(folders_.back(), file.c_str(), 0);
    for (size_t i = folders_.size() - 1; i > 0; --i) {
      close(folders_[i]);
      unlinkat(folders_[i - 1], name_.c_str(), AT_REMOVEDIR);
    }
    close(folders_[0]);
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  bool made() const {
    return std::find(folders_.begin(), folders_.end(), -1) == folders_.end();
  }

  // Copies `source` into the deepest folder as `name`; returns a
  // descriptor of the copy, open for reading, or -1.
  int copy(const fs::path& source, const std::string& name) {
    const std::string bytes =
        readFile(source.parent_path().string(), source.filename().c_str());
    const int out = openat(folders_.back(), name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) return -1;
    files_.push_back(name);
    const bool written =
        write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(out);
    if (!written || bytes.empty()) return -1;
    return openat(folders_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
  }

 private:
  const std::string name_ = std::string(200, 'd');
  std::vector<int> folders_;
  std::vector<std::string> files_;
};

// When the system will not say where the program is (a path of 4,096
// bytes or more), its folder is not taken to be the current one: nothing
// is looked for, and the line says why. The library beside the program is
// not found either: the program cannot know that it is there.
TEST(ClientLibrary, AnUnknownProgramFolderIsNeverTheCurrentOne) {
  SKIP_UNLESS_NATIVE("a program path too long for /proc/self/exe");
  PlacedProgram placed = freshPlacement();
  const fs::path source = placed.command.back();
  DeepFolder deep(placed.folder, 4200);
  ASSERT_TRUE(deep.made());
  placed.descriptor = deep.copy(source, source.filename().string());
  ASSERT_GE(placed.descriptor, 0);
  ASSERT_GE(deep.copy(builtLibrary(), placed.libraryName), 0);
  expectNotLoaded("a program path of 4,200 bytes", placed,
                  "Error: the client library libwcsrv2.so was not looked "
                  "for: the program's folder, the only place it is loaded "
                  "from, could not be known (File name too long)\n");
  close(placed.descriptor);
}

// The little-endian field of `size` bytes at `at` of a library's bytes,
// read and set (the stand-in is little-endian on every build here).
uint64_t fieldOf(const std::string& bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && at + i < bytes.size(); ++i)
    value |= uint64_t(uint8_t(bytes[at + i])) << 8 * i;
  return value;
}
std::string withField(std::string bytes, size_t at, size_t size,
                      uint64_t value) {
  for (size_t i = 0; i < size && at + i < bytes.size(); ++i)
    bytes[at + i] = char(value >> 8 * i);
  return bytes;
}

// Where the fields of a library's headers are that these tests change.
struct Layout {
  bool pe = false, wide = false;
  size_t programs = 0, programSize = 0, programCount = 0;  // ELF
  size_t optional = 0, table = 0, sections = 0;            // PE
  // The end of what the loader maps: of the last loadable segment's file
  // bytes, or of the last section's raw data (as far as its virtual size).
  size_t loadedEnd = 0;
};
Layout layoutOf(const std::string& bytes) {
  Layout layout;
  layout.pe = bytes.compare(0, 2, "MZ") == 0;
  if (layout.pe) {
    const size_t pe = fieldOf(bytes, 0x3c, 4);
    layout.optional = pe + 24;
    layout.sections = fieldOf(bytes, pe + 6, 2);
    layout.table = layout.optional + fieldOf(bytes, pe + 20, 2);
    layout.wide = fieldOf(bytes, layout.optional, 2) == 0x20b;
    for (size_t i = 0; i < layout.sections; ++i) {
      const size_t entry = layout.table + 40 * i;
      const uint64_t virtualSize = fieldOf(bytes, entry + 8, 4);
      const uint64_t raw = fieldOf(bytes, entry + 16, 4);
      const uint64_t at = fieldOf(bytes, entry + 20, 4);
      const uint64_t mapped =
          virtualSize && virtualSize < raw ? virtualSize : raw;
      if (at && mapped)
        layout.loadedEnd = std::max(layout.loadedEnd, size_t(at + mapped));
    }
    return layout;
  }
  layout.wide = bytes[4] == 2;
  layout.programs =
      fieldOf(bytes, layout.wide ? 0x20 : 0x1c, layout.wide ? 8 : 4);
  layout.programSize = fieldOf(bytes, layout.wide ? 0x36 : 0x2a, 2);
  layout.programCount = fieldOf(bytes, layout.wide ? 0x38 : 0x2c, 2);
  for (size_t i = 0; i < layout.programCount; ++i) {
    const size_t entry = layout.programs + i * layout.programSize;
    if (fieldOf(bytes, entry, 4) != 1) continue;  // PT_LOAD
    const size_t word = layout.wide ? 8 : 4;
    const uint64_t end =
        fieldOf(bytes, entry + (layout.wide ? 8 : 4), word) +
        fieldOf(bytes, entry + (layout.wide ? 0x20 : 0x10), word);
    layout.loadedEnd = std::max(layout.loadedEnd, size_t(end));
  }
  return layout;
}

// The stand-in with the address of its dynamic segment (ELF) set to
// `address`; "" when it has none.
std::string withDynamicAt(const std::string& bytes, uint64_t address) {
  const Layout layout = layoutOf(bytes);
  for (size_t i = 0; i < layout.programCount; ++i) {
    const size_t entry = layout.programs + i * layout.programSize;
    if (fieldOf(bytes, entry, 4) == 2)  // PT_DYNAMIC
      return withField(bytes, entry + (layout.wide ? 0x10 : 0x08),
                       layout.wide ? 8 : 4, address);
  }
  return "";
}

// What the loader does not read is not checked: the stand-in whole but
// for its section headers (ELF; the symbols of a PE) pointed far past its
// end, or cut right after what the loader maps, serves the main job.
TEST(ClientLibrary, WhatTheLoaderDoesNotReadIsNotChecked) {
  const std::string library = builtLibrary();
  ASSERT_FALSE(library.empty()) << "no stand-in beside the program";
  const fs::path libraryPath = library;
  const std::string standIn = readFile(libraryPath.parent_path().string(),
                                       libraryPath.filename().c_str());
  const Layout layout = layoutOf(standIn);
  ASSERT_GT(layout.loadedEnd, 0u);
  ASSERT_LE(layout.loadedEnd, standIn.size());
  struct Case {
    std::string label, bytes;
  };
  std::vector<Case> cases;
  if (layout.pe) {
    const size_t symbols = fieldOf(standIn, 0x3c, 4) + 12;
    cases.push_back({"its symbols pointed to 0xffffffff",
                     withField(standIn, symbols, 4, 0xffffffff)});
  } else {
    const size_t at = layout.wide ? 0x28 : 0x20;
    cases.push_back({"its section headers pointed to 0xffffffff",
                     withField(standIn, at, layout.wide ? 8 : 4, 0xffffffff)});
    cases.push_back({"65,535 section headers",
                     withField(standIn, layout.wide ? 0x3c : 0x30, 2, 0xffff)});
  }
  if (layout.loadedEnd < standIn.size())
    cases.push_back({"cut right after what the loader maps",
                     standIn.substr(0, layout.loadedEnd)});
  for (const Case& c : cases) {
    const PlacedProgram placed = placeProgram("placed", "");
    std::ofstream(placed.folder / placed.libraryName, std::ios::binary)
        << c.bytes;
    expectSameMainJob([&](Invocation run) { return runPlaced(placed, run); },
                      c.label);
  }
}

// A file of the library's name that is not a library this program can
// load is named for what it is, from its own header: the other width only
// when it is a Windows library of the other machine type.
TEST(ClientLibrary, AnUnusableFileIsNamedForWhatItIs) {
  const std::string library = builtLibrary();
  ASSERT_FALSE(library.empty()) << "no stand-in beside the program";
  const fs::path libraryPath = library;
  const std::string standIn = readFile(libraryPath.parent_path().string(),
                                       libraryPath.filename().c_str());
  // The stand-in with the machine field of its header set to one that no
  // platform here runs: IA-64 in a PE, S/390 in an ELF.
  std::string otherMachine = standIn;
  const bool pe = standIn.compare(0, 2, "MZ") == 0;
  const size_t machineAt = pe ? 4 + (size_t(uint8_t(standIn[0x3c])) |
                                     size_t(uint8_t(standIn[0x3d])) << 8)
                              : 18;
  otherMachine[machineAt] = pe ? '\x00' : '\x16';
  otherMachine[machineAt + 1] = pe ? '\x02' : '\x00';
  const Layout layout = layoutOf(standIn);
  // The stand-in whole, with the offset of its program headers past its
  // end.
  std::string programsPastEnd = standIn;
  if (!pe) {
    const bool wide = standIn[4] == 2;
    const uint64_t past = standIn.size() + 4096;
    for (size_t i = 0; i < (wide ? 8u : 4u); ++i)
      programsPastEnd[(wide ? 0x20 : 0x1c) + i] = char(past >> 8 * i);
  }
  std::string random(4096, '\0');
  uint32_t state = 12345;
  for (char& byte : random) {
    state = state * 1103515245u + 12345u;
    byte = char(state >> 24);
  }

  const char* otherWidth = std::getenv("FILESHELF_OTHER_WIDTH_LIBRARY");
  const char* width = std::getenv("FILESHELF_WINE_BITS");
  const std::string ownWidth = width ? width : "";
  const bool windows = library.find("wcsrv2.dll") != std::string::npos;
  const std::string unloadable = builtLibrary("unloadable");
  ASSERT_FALSE(unloadable.empty()) << "no variants/unloadable library built";
  // What is laid under the library's name.
  enum class Laid { bytes, copy, folder, pipe };
  // The stand-in cut short is not handed to the loader at all.
  const auto cutShort = [&](size_t size) {
    return " is not a valid library: its header's tables reach past its "
           "end (" +
           std::to_string(size) + " bytes): the file is cut short\n";
  };
  const size_t half = layout.loadedEnd / 2;
  const std::string damaged =
      " is not a valid library: its header is damaged (";
  const struct {
    const char* label;
    Laid laid;
    std::string bytes;      // the file's bytes, or the path of the copy
    std::string head;       // what the line says of the file after its path
    bool wholeLine;         // the line ends there
    bool runs = true;       // the case exists in this build
    std::string tail = "";  // how a line that does not end there ends
  } cases[] = {
      {"an empty file", Laid::bytes, "", " is not a valid library (", false},
      {"random bytes", Laid::bytes, random, " is not a valid library (", false},
      {"a folder of that name", Laid::folder, "",
       " is a folder, not a library\n", true},
      {"a named pipe of that name", Laid::pipe, "",
       " is not a valid library: it is not a regular file but a pipe, a "
       "device or a socket\n",
       true, !windows},
      {"the stand-in cut to half of what the loader maps", Laid::bytes,
       standIn.substr(0, half), cutShort(half), true},
      {"the stand-in cut to 64 KiB, inside its code", Laid::bytes,
       standIn.substr(0, 65536), cutShort(65536), true,
       layout.loadedEnd > 65536},
      {"the stand-in cut a byte short of what the loader maps", Laid::bytes,
       standIn.substr(0, layout.loadedEnd - 1), cutShort(layout.loadedEnd - 1),
       true},
      {"the stand-in cut to its first 100 bytes", Laid::bytes,
       standIn.substr(0, 100),
       windows ? " is not a valid library (" : cutShort(100), !windows},
      {"a library for another machine", Laid::bytes, otherMachine,
       " is not a valid library: it is built for another machine\n", true},
      {"the stand-in with an ELF class of 3", Laid::bytes,
       withField(standIn, 4, 1, 3), " is not a valid library (", false, !pe},
      {"the stand-in with an ELF byte order of 0", Laid::bytes,
       withField(standIn, 5, 1, 0), " is not a valid library (", false, !pe},
      {"the stand-in with its dynamic segment's address past every "
       "loadable one",
       Laid::bytes, withDynamicAt(standIn, uint64_t(1) << 40),
       damaged + "its dynamic segment lies outside its loadable segments)\n",
       true, !pe},
      // Faults of the headers that the loader refuses itself, with its
      // own reason.
      {"the stand-in with the other width's optional-header magic", Laid::bytes,
       withField(standIn, layout.optional, 2, layout.wide ? 0x10b : 0x20b),
       " is not a valid library (error 193: Bad EXE format for ", false, pe,
       "wcsrv2.dll.)\n"},
      {"the stand-in with a section at the address 0xffffffff", Laid::bytes,
       withField(standIn, layout.table + 12, 4, 0xffffffff),
       " is not a valid library (error 193: Bad EXE format for ", false, pe,
       "wcsrv2.dll.)\n"},
      // A fault that only the loader finds: the file alone, without what
      // it imports, does not map either, so the fault is its own.
      {"the stand-in with its second section's address a byte off", Laid::bytes,
       withField(standIn, layout.table + 40 + 12, 4,
                 fieldOf(standIn, layout.table + 40 + 12, 4) + 1),
       " is not a valid library (error 193: ", false, pe},
      {"the stand-in, whole, its program headers pointed past its end",
       Laid::bytes, programsPastEnd, " could not be loaded (", false, !windows,
       ": cannot read file data)\n"},
      {"a library of the other width", Laid::copy, otherWidth ? otherWidth : "",
       " is not a " + ownWidth + "-bit library but a " +
           (ownWidth == "32" ? "64" : "32") +
           "-bit one: a 32-bit wcsrv2.dll needs the 32-bit fileshelf.exe "
           "(win32), a 64-bit one the 64-bit fileshelf.exe (win64)\n",
       true, otherWidth != nullptr},
      {"a library of this machine that needs one that is not there", Laid::copy,
       unloadable,
       std::string(" could not be loaded (") +
           (windows ? "a library that it needs was not found or could not "
                      "be loaded: error 126: "
                    : ""),
       false},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    const PlacedProgram placed =
        placeProgram("placed", c.laid == Laid::copy ? c.bytes : "");
    const fs::path file = placed.folder / placed.libraryName;
    if (c.laid == Laid::folder)
      fs::create_directory(file);
    else if (c.laid == Laid::pipe)
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0) << c.label;
    else if (c.laid == Laid::bytes)
      std::ofstream(file, std::ios::binary) << c.bytes;
    const Outcome expected = runProgram({{"/u"}, seededTable, nullptr});
    const Outcome got =
        runPlaced(placed, {{"/u"}, seededTable, demoCatalogue()});
    const std::string start =
        "Error: the client library " + asTheProgramSeesIt(file) + c.head;
    if (c.wholeLine) {
      EXPECT_EQ(got.err, start) << c.label;
    } else {
      EXPECT_EQ(got.err.compare(0, start.size(), start), 0)
          << c.label << ": " << got.err;
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1)
          << c.label << ": " << got.err;
      EXPECT_EQ(got.err.substr(got.err.size() - 2), ")\n")
          << c.label << ": " << got.err;
      if (!c.tail.empty()) {
        EXPECT_EQ(got.err.substr(got.err.size() -
                                 std::min(c.tail.size(), got.err.size())),
                  c.tail)
            << c.label << ": " << got.err;
      }
    }
    EXPECT_EQ(got.out, expected.out) << c.label;
    EXPECT_EQ(got.status, 1) << c.label;
    EXPECT_EQ(everything(got.folder), everything(expected.folder)) << c.label;
  }
}

// When the search stops at a file that cannot serve, the line also names
// each other file of that name that the search would have reached, with
// what it is: the operator sees which one to remove.
TEST(ClientLibrary, AStopNamesTheFilesFurtherOn) {
  const std::string library = builtLibrary();
  if (library.find("wcsrv2.dll") == std::string::npos)
    GTEST_SKIP() << "only Windows searches folders past the program's";
  const char* otherWidth = std::getenv("FILESHELF_OTHER_WIDTH_LIBRARY");
  const char* bits = std::getenv("FILESHELF_WINE_BITS");
  ASSERT_TRUE(bits && *bits) << "FILESHELF_WINE_BITS names the width";
  const std::string own = bits, other = own == "32" ? "64" : "32";
  // What is laid in a folder under the library's name.
  enum class Laid { garbage, standIn, otherWidth, folder };
  const struct {
    const char* label;
    Laid beside;                // beside the program: where the search stops
    std::vector<Laid> further;  // in folders of PATH, in their order
    std::string head;           // what the line says of the file beside
    std::vector<std::string> kinds;  // what it says of each further one
    bool runs;
    // PATH names each further folder a second time, in capitals: one
    // folder, as Windows compares names, named once in the line.
    bool alsoInCapitals = false;
  } cases[] = {
      {"garbage beside the program, a library and a folder further on",
       Laid::garbage,
       {Laid::standIn, Laid::folder},
       " is not a valid library (",
       {"a " + own + "-bit library", "a folder"},
       true},
      {"a stale library of the other width before a good one",
       Laid::otherWidth,
       {Laid::standIn, Laid::garbage, Laid::otherWidth},
       " is not a " + own + "-bit library but a " + other + "-bit one: ",
       {"a " + own + "-bit library", "not a library",
        "a " + other + "-bit library"},
       otherWidth != nullptr},
      {"garbage beside the program, PATH naming each further folder twice",
       Laid::garbage,
       {Laid::standIn, Laid::folder},
       " is not a valid library (",
       {"a " + own + "-bit library", "a folder"},
       true,
       true},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    const PlacedProgram placed = placeProgram("placed", "");
    const auto lay = [&](Laid laid, const fs::path& folder) {
      fs::create_directories(folder);
      const fs::path file = folder / placed.libraryName;
      if (laid == Laid::garbage)
        std::ofstream(file, std::ios::binary) << std::string(600, '\xa7');
      if (laid == Laid::standIn) fs::copy_file(library, file);
      if (laid == Laid::otherWidth) fs::copy_file(otherWidth, file);
      if (laid == Laid::folder) fs::create_directory(file);
    };
    lay(c.beside, placed.folder);
    std::string path, tail, capitals;
    for (size_t i = 0; i < c.further.size(); ++i) {
      const fs::path folder =
          placed.folder.parent_path() / ("further" + std::to_string(i));
      lay(c.further[i], folder);
      path += (path.empty() ? "" : ";") + asTheProgramSeesIt(folder);
      std::string shouted = asTheProgramSeesIt(folder);
      std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                     [](unsigned char ch) { return char(std::toupper(ch)); });
      capitals += ";" + shouted;
      tail += std::string(tail.empty() ? "" : ", ") +
              asTheProgramSeesIt(folder / placed.libraryName) + " (" +
              c.kinds[i] + ")";
    }
    if (c.alsoInCapitals) path += capitals;
    const Outcome got =
        runPlaced(placed, {{"/u"}, seededTable, demoCatalogue()},
                  [path] { return setenv("WINEPATH", path.c_str(), 1) == 0; });
    const std::string start =
        "Error: the client library " +
        asTheProgramSeesIt(placed.folder / placed.libraryName) + c.head;
    tail = "; other files of that name further on the search: " + tail + "\n";
    EXPECT_EQ(got.err.compare(0, start.size(), start), 0)
        << c.label << ": " << got.err;
    ASSERT_GE(got.err.size(), tail.size()) << c.label << ": " << got.err;
    EXPECT_EQ(got.err.substr(got.err.size() - tail.size()), tail)
        << c.label << ": " << got.err;
    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << c.label;
    EXPECT_EQ(got.status, 1) << c.label;
  }
}

// The 32-bit program on 64-bit Windows reads SysWOW64 where it names the
// system folder, on PATH too: the line names the file that was read, once.
TEST(ClientLibrary, TheSystemFolderIsNamedAsItIsRead) {
  const char* program = std::getenv("FILESHELF_WOW64_PROGRAM");
  const char* systemFolder = std::getenv("FILESHELF_WOW64_SYSTEM_FOLDER");
  if (!program || !*program || !systemFolder || !*systemFolder)
    GTEST_SKIP() << "no 32-bit program and 64-bit system folder named";
  // Laid in the 64-bit system's SysWOW64 for this test only.
  struct Planted {
    fs::path file;
    ~Planted() { fs::remove(file); }
  } planted{fs::path(systemFolder) / "wcsrv2.dll"};
  ASSERT_FALSE(fs::exists(planted.file)) << planted.file;
  std::ofstream(planted.file, std::ios::binary) << std::string(600, '\xa7');
  const struct {
    const char* label;
    const char* path;  // PATH's first entries
  } cases[] = {
      {"the system folder", ""},
      {"the system folder, also on PATH", "C:\\windows\\system32"},
      {"the system folder, also on PATH in other letters",
       "C:\\Windows\\System32"},
  };
  for (const auto& c : cases) {
    const PlacedProgram placed = placeProgram("placed", "");
    fs::copy_file(program, placed.command.back(),
                  fs::copy_options::overwrite_existing);
    const std::string entries = c.path;
    const Outcome got =
        runPlaced(placed, {{"/u"}, seededTable, demoCatalogue()}, [entries] {
          return setenv("WINEPATH", entries.c_str(), 1) == 0;
        });
    std::string line = got.err;
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    const std::string start =
        "error: the client library c:\\windows\\syswow64\\wcsrv2.dll is "
        "not a valid library (";
    EXPECT_EQ(line.compare(0, start.size(), start), 0)
        << c.label << ": " << got.err;
    EXPECT_EQ(line.find("system32"), std::string::npos)
        << c.label << ": " << got.err;
    EXPECT_EQ(line.substr(line.size() - 2), ")\n")
        << c.label << ": " << got.err;
    EXPECT_EQ(got.status, 1) << c.label;
  }
}

// The program's folder serves while a path of each file that the program
// takes from it is one that the system opens whole (4,095 bytes, short of
// PATH_MAX with its closing NUL): the library beside the program, with a
// path of 4,095 bytes, is loaded. A folder one byte longer, or more, is
// refused whole, with one line that says why, for the library and for
// publish.sql alike, while the program's own path is still known.
TEST(ClientLibrary, APathPastTheLimitRefusesTheProgramsFolder) {
  SKIP_UNLESS_NATIVE("program paths past the limit of Wine's own loader");
  const std::string library = builtLibrary();
  ASSERT_FALSE(library.empty()) << "no stand-in beside the program";
  const std::string bytes = readFile(fs::path(library).parent_path().string(),
                                     fs::path(library).filename().c_str());
  const size_t limit = 4096;
  for (const size_t libraryLength : {limit - 1, limit, limit + 1, limit + 2}) {
    const std::string label =
        "the library's path of " + std::to_string(libraryLength) + " bytes";
    PlacedProgram placed = freshPlacement();
    const fs::path source = placed.command.back();
    const size_t length = libraryLength + source.filename().string().size() -
                          placed.libraryName.size();
    ASSERT_LT(length, limit) << "the program's own path must be known";
    const size_t name = length - placed.folder.string().size() - 2 -
                        source.filename().string().size();
    placed.folder /= longFolderName(name);
    fs::create_directories(placed.folder);
    const fs::path program = placed.folder / source.filename();
    ASSERT_EQ(program.string().size(), length);
    const std::string folder = (placed.folder / "").string();
    ASSERT_EQ(folder.size() + placed.libraryName.size(), libraryLength);
    fs::copy_file(source, program);
    placed.command.back() = program.string();
    // Its path may be past the limit: laid through the folder's descriptor,
    // beside a publish.sql that would fail every publish it ran in.
    const int folderFile = open(placed.folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFile, 0);
    const int out = openat(folderFile, placed.libraryName.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(out);
    const int script =
        openat(folderFile, "publish.sql", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(script, 0);
    const std::string failing = "select * from nowhere;";
    ASSERT_EQ(write(script, failing.data(), failing.size()),
              ssize_t(failing.size()));
    close(script);
    if (libraryLength < limit) {
      expectSameMainJob([&](Invocation run) { return runPlaced(placed, run); },
                        label);
    } else {
      const std::string refused =
          "is too long a path (" + std::to_string(folder.size()) +
          " bytes) for the files in it: the system opens no path of more "
          "than 4095 bytes whole";
      expectNotLoaded(label.c_str(), placed,
                      "Error: the client library " + placed.libraryName +
                          " was not looked for: the program's folder, the "
                          "only place it is loaded from, " +
                          refused + "\n");
      const Outcome published = runPlaced(
          placed, {{"/p", "published.db"}, "CREATE TABLE files (syncflag);"});
      EXPECT_EQ(published.out,
                banner() + openLine() +
                    "Publish: Copying fileshelf.db into a private copy\n"
                    "Error: Can't look for publish.sql: the program's "
                    "folder " +
                    refused + "\n" + closeLine())
          << label;
      EXPECT_EQ(published.err, "") << label;
      EXPECT_EQ(published.status, 1) << label;
      EXPECT_EQ(readFile(published.folder, "published.db"), "<absent>")
          << label;
    }
    unlinkat(folderFile, "publish.sql", 0);
    unlinkat(folderFile, placed.libraryName.c_str(), 0);
    close(folderFile);
  }
}

// The library that variants/unloadable/ needs, built into variants/needed/
// under the system's name for it; "" when the build has none.
fs::path neededLibrary() {
  const std::string unloadable = builtLibrary("unloadable");
  if (unloadable.empty()) return fs::path();
  const fs::path folder =
      fs::path(unloadable).parent_path().parent_path() / "needed";
  for (const char* name : {"libfileshelf_needed.dll", "libfileshelf_needed.so"})
    if (fs::exists(folder / name)) return folder / name;
  return fs::path();
}

// The libraries that the client library needs come from its own folder,
// the system folder and the absolute folders of PATH (natively: where the
// system's loader looks, LD_LIBRARY_PATH unset), never from the data
// folder or a folder below it, whatever PATH names: the ones it imports
// (variants/unloadable/, which, loaded, lacks its second call) and the
// ones it loads by name while it runs (variants/lateloading/, whose
// connect succeeds only when it found its library).
TEST(ClientLibrary, WhatItNeedsNeverComesFromTheDataFolder) {
  const std::string importing = builtLibrary("unloadable");
  const std::string lateLoading = builtLibrary("lateloading");
  const fs::path needed = neededLibrary();
  ASSERT_FALSE(importing.empty()) << "no variants/unloadable library built";
  ASSERT_FALSE(lateLoading.empty()) << "no variants/lateloading library built";
  ASSERT_FALSE(needed.empty()) << "no variants/needed library built";
  const bool windows = needed.extension() == ".dll";
  // Wine adds WINEPATH to the PATH that the program sees.
  const char* const pathVariable = windows ? "WINEPATH" : "LD_LIBRARY_PATH";
  // Where the needed library is laid: under the data folder, beside the
  // client library, or in a folder of its own outside both.
  enum class Laid { data, dataSub, beside, outside };
  const struct {
    const char* label;
    Laid laid;
    const char* path;  // PATH's first entries (natively LD_LIBRARY_PATH);
                       // "*" names the outside folder, null unsets it
    bool loaded;
    bool runs;  // the case exists in this build
  } cases[] = {
      {"in the data folder", Laid::data, nullptr, false, true},
      {"in data\\sub with PATH=sub;...", Laid::dataSub, "sub", false, windows},
      {"in the data folder with PATH=.;...", Laid::data, ".", false, windows},
      {"beside the client library", Laid::beside, nullptr, true, windows},
      {"in an absolute folder of PATH", Laid::outside, "*", true, true},
  };
  const Outcome unreachable = runProgram({{"/u"}, seededTable, nullptr});
  const std::string connected =
      "Connect: Connected to Wildcat! Server\n"
      "Error: Could not Create Wildcat! Server Context";
  for (const bool late : {false, true})
    for (const auto& c : cases) {
      if (!c.runs) continue;
      const std::string label =
          std::string(late ? "loaded while it runs, " : "imported, ") + c.label;
      const PlacedProgram placed =
          placeProgram("placed", late ? lateLoading : importing);
      const fs::path outside = placed.folder.parent_path() / "outside";
      fs::create_directories(outside);
      const fs::path name = needed.filename();
      if (c.laid == Laid::beside) fs::copy_file(needed, placed.folder / name);
      if (c.laid == Laid::outside) fs::copy_file(needed, outside / name);
      Invocation run{{"/u"}, seededTable, demoCatalogue()};
      const Laid laid = c.laid;
      run.prepare = [&needed, name, laid](const std::string& folder) {
        if (laid == Laid::data) fs::copy_file(needed, fs::path(folder) / name);
        if (laid == Laid::dataSub) {
          fs::create_directory(fs::path(folder) / "sub");
          fs::copy_file(needed, fs::path(folder) / "sub" / name);
        }
      };
      const std::string entries = !c.path ? std::string()
                                  : std::string(c.path) == "*"
                                      ? asTheProgramSeesIt(outside)
                                      : std::string(c.path);
      const bool unset = c.path == nullptr;
      const Outcome got = runPlaced(placed, run, [=] {
        return unset ? unsetenv(pathVariable) == 0
                     : setenv(pathVariable, entries.c_str(), 1) == 0;
      });
      EXPECT_EQ(got.status, 1) << label;
      if (late) {
        EXPECT_EQ(got.err, "") << label;
        const std::string tail = c.loaded ? connected : unreachable.out;
        ASSERT_GE(got.out.size(), tail.size()) << label << ": " << got.out;
        EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail)
            << label << ": " << got.out;
        continue;
      }
      const std::string start =
          "Error: the client library " +
          asTheProgramSeesIt(placed.folder / placed.libraryName) +
          (c.loaded  ? " has no call WildcatServerCreateContext (looked for "
                       "WildcatServerCreateContext"
           : windows ? " could not be loaded (a library that it needs was "
                       "not found or could not be loaded: error 126: "
                     : " could not be loaded (" + name.string() + ": ");
      EXPECT_EQ(got.err.compare(0, start.size(), start), 0)
          << label << ": " << got.err;
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1)
          << label << ": " << got.err;
      EXPECT_EQ(got.out, unreachable.out) << label;
    }
}

// A library that the client library needs, there beside it but no usable
// library: the loader does not say which file it was, so the line says it
// is one that the client library needs, in words that cover a file that
// is there, and does not put the client library's path where the system's
// text means that other file.
TEST(ClientLibrary, ANeededLibraryThatIsThereButUnusableIsNamedAsOne) {
  const std::string importing = builtLibrary("unloadable");
  const fs::path needed = neededLibrary();
  ASSERT_FALSE(importing.empty()) << "no variants/unloadable library built";
  ASSERT_FALSE(needed.empty()) << "no variants/needed library built";
  if (needed.extension() != ".dll")
    GTEST_SKIP() << "the loader's own words on POSIX name the file";
  const PlacedProgram placed = placeProgram("placed", importing);
  std::ofstream(placed.folder / needed.filename(), std::ios::binary)
      << std::string(600, '\xa7');
  const Outcome unreachable = runProgram({{"/u"}, seededTable, nullptr});
  const Outcome got = runPlaced(placed, {{"/u"}, seededTable, demoCatalogue()});
  const std::string client =
      asTheProgramSeesIt(placed.folder / placed.libraryName);
  const std::string start = "Error: the client library " + client +
                            " could not be loaded (a library that it needs ";
  EXPECT_EQ(got.err.compare(0, start.size(), start), 0) << got.err;
  const std::string reason =
      got.err.substr(std::min(start.size(), got.err.size()));
  const bool worded =
      reason.compare(0, 45, "was not found or could not be loaded: error 1") ==
          0 ||
      reason.compare(0, 46, "is not a valid library for this program: error") ==
          0;
  EXPECT_TRUE(worded) << got.err;
  EXPECT_EQ(reason.find(client), std::string::npos) << got.err;
  EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
  EXPECT_EQ(got.out, unreachable.out);
  EXPECT_EQ(got.status, 1);
}

}  // namespace
}  // namespace e2e
