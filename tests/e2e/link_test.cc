// The client library, bound when the program runs: a host without it still
// serves every switch that needs no server; the switches that need one end
// at their connect step as if the server could not be reached, after one
// line on standard error that says what is missing and where it was looked
// for; and a library that exports its calls under plain or under either
// 32-bit decoration serves the main job alike.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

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
  if (builtLibrary().find("wcsrv2.dll") == std::string::npos)
    return "libwcsrv2.so could not be loaded from the program's folder";
  return "wcsrv2.dll was not found: looked for in the program's folder (";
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

TEST(ClientLibrary, LibraryOfTheOtherWidthIsNamed) {
  const char* other = std::getenv("FILESHELF_OTHER_WIDTH_LIBRARY");
  if (!other || !*other) GTEST_SKIP() << "no library of another width named";
  const char* width = std::getenv("FILESHELF_WINE_BITS");
  ASSERT_TRUE(width && *width) << "FILESHELF_WINE_BITS names the width";
  expectConnectFailure(programCopy(other), "/u",
                       std::string("is not a ") + width + "-bit library");
}

// The main job through a copy of the program with `library` beside it gives
// the rows that the build's own program and stand-in give.
// `inChild` prepares the environment of the copy's runs.
void expectSameMainJob(const std::string& library, const std::string& label,
                       std::function<bool()> inChild = nullptr) {
  const std::string program = programCopy(library);
  std::string rows[2];
  for (int i = 0; i < 2; ++i) {
    const std::string runner = i ? program : std::string();
    Invocation quickStart{{"/q"}, nullptr, demoCatalogue()};
    if (i) quickStart.inChild = inChild;
    const Outcome quick = runAs(runner, quickStart);
    ASSERT_EQ(quick.status, 0) << label << "\n" << quick.out << quick.err;
    EXPECT_EQ(quick.err, "") << label;
    Invocation sync{{"/u"}, nullptr, demoCatalogue()};
    if (i) sync.inChild = inChild;
    sync.folder = quick.folder;
    const Outcome synced = runAs(runner, sync);
    ASSERT_EQ(synced.status, 0) << label << "\n" << synced.out << synced.err;
    rows[i] =
        queryDatabase(quick.folder, "select * from files order by fileid");
  }
  EXPECT_GT(rows[0].size(), 1000u) << label;
  EXPECT_EQ(rows[1], rows[0]) << label;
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

}  // namespace
}  // namespace e2e
