// /p against another account that may write the web folder's parent,
// with the job as an ordinary account: the web folder swapped for a link
// to the data folder at the moment SQLite opens PATH or its journal, a
// file renamed over PATH while it is written, and an existing PATH that
// is not the account's own file. The program is held at the open by
// pauseopen (preloaded), so that each swap lands at that very moment.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const web = "web/fileshelf.db";
const std::string replacedLine =
    "Error: Can't publish to web/fileshelf.db: another file took its place "
    "after it was checked; nothing was written\n";
const std::string closeLine = "Close:   Disconnected from fileshelf.db\n";

// The folders of a run beside its own: private/ (the account's temporary
// folder) and pause/ (pauseopen's files, and a copy of it that the
// ordinary account can load), all the account's.
fs::path besideRun(const fs::path& work, const char* name) {
  return work.parent_path() / name;
}

// The reference export, web/ (with an earlier night's copy of it when
// `earlier`), private/ and pause/, all given to the ordinary account.
void prepareFolder(const std::string& folder, bool earlier) {
  const fs::path work = folder;
  copyReferenceDatabase(folder);
  fs::create_directories(work / "web");
  fs::create_directories(besideRun(work, "private"));
  fs::create_directories(besideRun(work, "pause"));
  fs::copy_file(FILESHELF_PAUSEOPEN, besideRun(work, "pause") / "pauseopen.so",
                fs::copy_options::overwrite_existing);
  if (earlier) fs::copy_file(work / "fileshelf.db", work / web);
  openPathToFolder(folder);
  for (const fs::path& path :
       {work, work / "fileshelf.db", work / "web", besideRun(work, "private"),
        besideRun(work, "pause")})
    giveToNobody(path.string());
  if (earlier) giveToNobody((work / web).string());
}

// The program as the ordinary account, its temporary folder private/,
// held by pauseopen at the open of the file whose path ends with
// `pauseAt` until the test makes pause/go.
void pauseAt(Invocation& run, const std::string& pauseAt) {
  runAsNobody(run);
  const std::function<bool()> become = run.inChild;
  run.inChild = [become, pauseAt] {
    char here[4096];
    if (!getcwd(here, sizeof here)) return false;
    const std::string pause = std::string(here) + "/../pause/";
    return setenv("TMPDIR", (std::string(here) + "/../private").c_str(), 1) ==
               0 &&
           setenv("LD_PRELOAD", (pause + "pauseopen.so").c_str(), 1) == 0 &&
           setenv("FILESHELF_PAUSE_AT", pauseAt.c_str(), 1) == 0 &&
           setenv("FILESHELF_PAUSE_MARK", (pause + "mark").c_str(), 1) == 0 &&
           setenv("FILESHELF_PAUSE_GO", (pause + "go").c_str(), 1) == 0 &&
           setenv("FILESHELF_PAUSE_LOG", (pause + "log").c_str(), 1) == 0 &&
           become();
  };
}

// Waits until the program is held at the open (pause/mark is there),
// runs `attack`, then lets it go on. Returns whether it was held.
bool whenHeld(const Running& running,
              const std::function<void(const fs::path&)>& attack) {
  const fs::path work = running.folder;
  const fs::path pause = besideRun(work, "pause");
  bool held = false;
  for (int tries = 0; tries < 30000; ++tries) {
    if (fs::exists(pause / "mark")) {
      held = true;
      break;
    }
    if (fileBytes(running.outPath).find("Close:") != std::string::npos) break;
    usleep(1000);
  }
  if (held) attack(work);
  std::ofstream(pause / "go").flush();
  return held;
}

// The names in `folder` with their bytes, but for the names `skipped`.
std::string listing(const fs::path& folder,
                    const std::set<std::string>& skipped) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (skipped.count(name)) continue;
    entries.push_back(name + ": " +
                      (fs::is_regular_file(fs::symlink_status(entry.path()))
                           ? fileBytes(entry.path())
                           : std::string("<not a file>")));
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

// The tables, indexes and triggers of a database, as sqlite_master holds
// them.
std::string schemaOf(const std::string& folder) {
  return queryDatabase(folder,
                       "select type, name, sql from sqlite_master order by "
                       "type, name");
}

// web/ swapped for a link to the data folder while the program is held at
// the open of PATH or of its journal, as another account that may write
// the web folder's parent can: every file of those names is still opened
// in web/ as it was checked, nothing is made, changed or removed beside
// fileshelf.db, and the run says that another file took PATH's place.
// After each attacked run the link is undone and a night runs: its /u
// and /p end 0, and the live database holds what a clean night makes.
TEST(PublishConfined, AFolderSwappedAtTheOpenWritesNothingElsewhere) {
  SKIP_UNLESS_NATIVE("a folder swapped by the test while the program runs");
  const struct {
    const char* label;
    const char* pauseAt;
    bool earlier;
  } cases[] = {
      {"AtTheJournalsOpen", "/web/fileshelf.db-journal", true},
      {"AtTheJournalsOpenWhereNoneWas", "/web/fileshelf.db-journal", false},
      {"AtPathsOpen", "/web/fileshelf.db", true},
      {"AtPathsOpenWhereNoneWas", "/web/fileshelf.db", false},
  };
  const std::string cleanSchema = schemaOf(reference().folder);
  for (const auto& c : cases) {
    int inPlace = 0;
    for (int round = 0; round < 3; ++round) {
      const std::string where =
          std::string(c.label) + " round " + std::to_string(round);
      Invocation run{{"/p", web}};
      run.prepare = [&c](const std::string& folder) {
        prepareFolder(folder, c.earlier);
      };
      pauseAt(run, c.pauseAt);
      std::string before;
      bool swapped = false;
      run.whileRunning = [&](const Running& running) {
        swapped = whenHeld(running, [&before](const fs::path& work) {
          before = listing(work, {"web"});
          fs::rename(work / "web", work / "web.real");
          fs::create_directory_symlink(".", work / "web");
        });
      };
      const Outcome got = runProgram(run);
      const fs::path work = got.folder;
      if (!swapped) {
        ADD_FAILURE() << where << ": never held at the open\n" << got.out;
        continue;
      }
      ++inPlace;
      EXPECT_EQ(got.status, 1) << where << "\n" << got.out;
      EXPECT_NE(got.out.find(replacedLine), std::string::npos) << where << "\n"
                                                               << got.out;
      EXPECT_EQ(lines(got.out).back() + "\n", closeLine) << where;
      EXPECT_EQ(got.err, "") << where;
      // Every file of PATH's names was opened in the folder checked.
      const std::string opened = fileBytes(besideRun(work, "pause") / "log");
      const std::string real = fs::canonical(work / "web.real").string() + "/";
      EXPECT_FALSE(opened.empty()) << where;
      for (const std::string& line : lines(opened))
        EXPECT_EQ(line.rfind(real, 0), 0u) << where << ": opened " << line;
      EXPECT_EQ(listing(work, {"web", "web.real"}), before) << where;
      // The attacker's link undone; a night, whose copy is a clean one's.
      fs::remove(work / "web");
      fs::rename(work / "web.real", work / "web");
      syncAgain(got.folder);
      Invocation publish{{"/p", web}};
      publish.folder = got.folder;
      runAsNobody(publish);
      const std::function<bool()> become = publish.inChild;
      publish.inChild = [become] {
        char here[4096];
        return getcwd(here, sizeof here) &&
               setenv("TMPDIR", (std::string(here) + "/../private").c_str(),
                      1) == 0 &&
               become();
      };
      const Outcome night = runProgram(publish);
      EXPECT_EQ(night.status, 0) << where << "\n" << night.out;
      EXPECT_EQ(rowsOf(got.folder), reference().rows) << where;
      EXPECT_EQ(schemaOf(got.folder), cleanSchema) << where;
      EXPECT_EQ(integrity(got.folder), "ok\n") << where;
      EXPECT_EQ(
          queryDatabase((work / "web").string(), "select count(*) from files"),
          std::to_string(bigTotal) + "\n")
          << where;
      EXPECT_FALSE(fs::exists(work / "fileshelf.db-journal")) << where;
    }
    EXPECT_GT(inPlace, 0) << c.label << ": no round swapped at the open";
  }
}

// A file of another account's renamed over PATH while the copy is written
// into it (held at its journal's open): the run ends 1 with the line that
// another file took PATH's place, and the file at PATH stays the other
// account's, as it was put there.
TEST(PublishConfined, PathRenamedOverWhileWrittenIsReported) {
  SKIP_UNLESS_NATIVE("a file renamed by the test while the program runs");
  for (const bool earlier : {true, false}) {
    Invocation run{{"/p", web}};
    run.prepare = [earlier](const std::string& folder) {
      prepareFolder(folder, earlier);
    };
    pauseAt(run, "/web/fileshelf.db-journal");
    bool held = false;
    run.whileRunning = [&held](const Running& running) {
      held = whenHeld(running, [](const fs::path& work) {
        std::ofstream(work / "web/planted") << "another account's";
        fs::rename(work / "web/planted", work / web);
      });
    };
    const Outcome got = runProgram(run);
    ASSERT_TRUE(held) << got.out;
    EXPECT_EQ(got.status, 1) << got.out;
    EXPECT_NE(got.out.find(replacedLine), std::string::npos) << got.out;
    EXPECT_EQ(lines(got.out).back() + "\n", closeLine);
    EXPECT_EQ(fileBytes(fs::path(got.folder) / web), "another account's");
    EXPECT_FALSE(fs::exists(fs::path(got.folder) / "web/fileshelf.db-journal"));
  }
}

// An existing PATH that is not a file of the account's own is refused
// before anything is copied, and stays as it was: another account's file
// (the job as the ordinary account and PATH root's, and the job as root
// and PATH the ordinary account's), and a file with a second name.
TEST(PublishConfined, AnExistingPathMustBeTheAccountsOwnFile) {
  SKIP_UNLESS_NATIVE("files of two accounts made by the test");
  const struct {
    const char* label;
    bool asNobody;
    std::function<void(const fs::path& work)> make;
    std::string line;
  } cases[] = {
      {"RootsFileForTheOrdinaryAccount", true,
       [](const fs::path& work) {
         std::ofstream(work / web) << "root's";
         chown((work / web).c_str(), 0, 0);
         chmod((work / web).c_str(), 0666);
       },
       "Error: Can't publish to web/fileshelf.db: it is another account's "
       "file, not a file of its own\n"},
      {"TheOrdinaryAccountsFileForRoot", false,
       [](const fs::path& work) {
         std::ofstream(work / web) << "root's";
         giveToNobody((work / web).string());
       },
       "Error: Can't publish to web/fileshelf.db: it is another account's "
       "file, not a file of its own\n"},
      {"ASecondName", true,
       [](const fs::path& work) {
         std::ofstream(work / web) << "root's";
         giveToNobody((work / web).string());
         fs::create_hard_link(work / web, work / "web/other-name");
       },
       "Error: Can't publish to web/fileshelf.db: it has a second name, not "
       "a file of its own\n"},
  };
  for (const auto& c : cases) {
    Invocation run{{"/p", web}};
    run.prepare = [&c](const std::string& folder) {
      prepareFolder(folder, false);
      c.make(folder);
    };
    if (c.asNobody) pauseAt(run, "/none");
    const Outcome got = runProgram(run);
    EXPECT_EQ(got.status, 1) << c.label << "\n" << got.out;
    EXPECT_EQ(got.out, banner() +
                           "Open:    Successfully Connected to fileshelf.db\n" +
                           c.line + closeLine)
        << c.label;
    EXPECT_EQ(got.err, "") << c.label;
    EXPECT_EQ(fileBytes(fs::path(got.folder) / web), "root's") << c.label;
    EXPECT_TRUE(fs::is_empty(besideRun(got.folder, "private"))) << c.label;
  }
}

}  // namespace
}  // namespace e2e
