// End-to-end cases for /p: the pages' copy that it writes, what it
// refuses and leaves as it was, the operator's publish.sql, and the bytes
// of freed rows, which must not reach the copy. The pages' copy is
// web/fileshelf.db in the run's folder, so that it reads like the data
// folder's own file; the account's temporary folder is private/ beside
// the run's folder, which must be empty again after every run.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const web = "web/fileshelf.db";

// Console lines of /p.
const char* const copying =
    "Publish: Copying fileshelf.db into a private copy\n";
std::string writing(const std::string& path, int seconds = 30) {
  return "Publish: Writing " + path + ", waiting up to " +
         std::to_string(seconds) + " seconds for its readers\n";
}
std::string done(const std::string& path) {
  return "Done:    Successfully Published fileshelf.db to " + path + "\n";
}
std::string published(const std::string& path, int seconds = 30) {
  return steps(copying + writing(path, seconds) + done(path));
}
const char* const usage = "Usage: FILESHELF /p \"path\" [seconds]\n";

// Three rows, each with marks of its own in every column that a page must
// not learn of a file once it is gone or changed.
#define THREE_ROWS_SQL                                              \
  FILES_TABLE_SQL                                                   \
  "INSERT INTO files (area,filename,description,password,uploader," \
  "storedpath) VALUES "                                             \
  "(1,'DOOM.ZIP','Doom shareware','pw-one','up-one','C:\\ONE\\'),"  \
  "(2,'PKZ204G.EXE','PKZIP','pw-two','up-two','C:\\TWO\\'),"        \
  "(2,'ARJ.EXE','ARJ','pw-three','up-three','C:\\THREE\\');"
const char* const rowsQuery =
    "select fileid,area,filename,description,password,uploader,storedpath "
    "from files order by fileid";
const char* const threeRows =
    "1|1|DOOM.ZIP|Doom shareware|pw-one|up-one|C:\\ONE\\\n"
    "2|2|PKZ204G.EXE|PKZIP|pw-two|up-two|C:\\TWO\\\n"
    "3|2|ARJ.EXE|ARJ|pw-three|up-three|C:\\THREE\\\n";

// The pages' copy of an earlier night: one row, and a larger file than the
// new copy, so that writing over it also shortens it. Its bytes are kept
// beside the run's folder as web.before.
const char* const oldRows = "1|9|OLD.ZIP|old night|NULL|NULL|NULL\n";
void earlierCopy(const std::string& folder) {
  fs::create_directories(fs::path(folder) / "web");
  sqlite3* db = nullptr;
  sqlite3_open((fs::path(folder) / web).c_str(), &db);
  sqlite3_exec(db,
               FILES_TABLE_SQL
               "INSERT INTO files (area,filename,description) VALUES "
               "(9,'OLD.ZIP','old night');"
               "CREATE TABLE filler(x); INSERT INTO filler "
               "SELECT randomblob(1000) FROM generate_series(1,200);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::copy_file(fs::path(folder) / web,
                fs::path(folder).parent_path() / "web.before");
}
void webFolder(const std::string& folder) {
  fs::create_directories(fs::path(folder) / "web");
}

// One /p run and what it must leave: the console and status as in Case,
// and the rows of web/fileshelf.db ("<no database>": none there).
struct PublishCase {
  const char* name;
  std::vector<std::string> args;
  const char* setupSql = nullptr;
  std::function<void(const std::string&)> prepare = webFolder;
  std::string out;
  std::string err;
  int status = 0;
  std::string webRows = "<no database>";
  // web/fileshelf.db is still the bytes of earlierCopy.
  bool webUntouched = false;
  // The case needs POSIX control of the files (links the Windows program
  // does not see as such, or the system's texts of POSIX).
  bool nativeOnly = false;
};

// The run in a fresh folder, with private/ as the temporary folder.
Outcome runPublish(const PublishCase& c, const std::string& program = "") {
  Invocation run;
  run.args = c.args;
  run.setupSql = c.setupSql;
  run.program = program;
  run.prepare = [&c](const std::string& folder) {
    fs::create_directories(fs::path(folder).parent_path() / "private");
    if (c.prepare) c.prepare(folder);
  };
  run.inChild = [] {
    char here[4096];
    if (!getcwd(here, sizeof here)) return false;
    return setenv("TMPDIR", (std::string(here) + "/../private").c_str(), 1) ==
           0;
  };
  return runProgram(run);
}

std::ostream& operator<<(std::ostream& out, const PublishCase& c) {
  return out << c.name;
}

// The private copy's name is made afresh by each run, in a folder that
// differs from build to build: a line that names it shows "<private
// copy>".
std::string maskPrivateCopy(const std::string& text) {
  static const std::regex copy("[^ \n]*fileshelf-private-[^ \n]*");
  return std::regex_replace(text, copy, "<private copy>");
}

void checkPublish(const PublishCase& c, const Outcome& got) {
  EXPECT_EQ(maskPrivateCopy(got.out), banner() + c.out) << c.name;
  EXPECT_EQ(got.err, c.err) << c.name;
  EXPECT_EQ(got.status, c.status) << c.name;
  const fs::path work = got.folder;
  const std::string difference = rowDifference(
      c.webRows, queryDatabase((work / "web").string(), rowsQuery));
  EXPECT_TRUE(difference.empty()) << c.name << ": the pages' copy differs:\n"
                                  << difference;
  if (c.webUntouched) {
    EXPECT_EQ(fileBytes(work / web),
              fileBytes(work.parent_path() / "web.before"))
        << c.name;
  }
  EXPECT_FALSE(fs::exists(work / "web/fileshelf.db-journal")) << c.name;
  // The Windows program takes its temporary folder from Wine's prefix.
  if (!otherBuild()) {
    EXPECT_TRUE(fs::is_empty(work.parent_path() / "private")) << c.name;
  }
}

class Publish : public ::testing::TestWithParam<PublishCase> {};
TEST_P(Publish, Run) {
  const PublishCase& c = GetParam();
  if (c.nativeOnly) SKIP_UNLESS_NATIVE("links and the system's texts");
  checkPublish(c, runPublish(c));
}

const std::string sameFileRefused(const std::string& path) {
  return steps("Error: Can't publish to " + path +
               ": it is fileshelf.db itself\n");
}

const PublishCase publishCases[] = {
    {"NewCopy",
     {"/p", web},
     THREE_ROWS_SQL,
     webFolder,
     published(web),
     "",
     0,
     threeRows},
    {"OverAnEarlierCopy",
     {"/p", web},
     THREE_ROWS_SQL,
     earlierCopy,
     published(web),
     "",
     0,
     threeRows},
    {"WaitGiven",
     {"/p", web, "5"},
     THREE_ROWS_SQL,
     earlierCopy,
     published(web, 5),
     "",
     0,
     threeRows},
    {"WaitWithLeadingZero",
     {"/p", web, "007"},
     THREE_ROWS_SQL,
     earlierCopy,
     published(web, 7),
     "",
     0,
     threeRows},
    {"NoWaitAtAll",
     {"/p", web, "0"},
     THREE_ROWS_SQL,
     earlierCopy,
     published(web, 0),
     "",
     0,
     threeRows},
    // A sync that did not finish (killed, or its sweep kept back) left
    // marks: the pages keep the last good night.
    {"MarkedRowsRefused",
     {"/p", web},
     THREE_ROWS_SQL "UPDATE files SET syncflag = 1 WHERE fileid > 1;",
     earlierCopy,
     steps(std::string(copying) +
           "Error: A sync did not finish: 2 rows of fileshelf.db still "
           "marked; run FILESHELF /u, then publish again\n"),
     "",
     1,
     oldRows,
     true},
    {"OneMarkedRowRefused",
     {"/p", web},
     THREE_ROWS_SQL "UPDATE files SET syncflag = 1 WHERE fileid = 3;",
     webFolder,
     steps(std::string(copying) +
           "Error: A sync did not finish: 1 row of fileshelf.db still "
           "marked; run FILESHELF /u, then publish again\n"),
     "",
     1},
    {"NoTable",
     {"/p", web},
     "CREATE TABLE other(x);",
     webFolder,
     steps(std::string(copying) +
           "Error: Can't count the rows marked by a sync in fileshelf.db\n"),
     "SQL error: no such table: files\n",
     1},
    // The live file, by its own name and by other paths to it.
    {"LiveFileByName",
     {"/p", "fileshelf.db"},
     THREE_ROWS_SQL,
     nullptr,
     sameFileRefused("fileshelf.db"),
     "",
     1},
    {"LiveFileByAnotherName",
     {"/p", "./web/../fileshelf.db"},
     THREE_ROWS_SQL,
     webFolder,
     sameFileRefused("./web/../fileshelf.db"),
     "",
     1},
    {"LiveFileByHardLink",
     {"/p", web},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       webFolder(folder);
       fs::create_hard_link(fs::path(folder) / "fileshelf.db",
                            fs::path(folder) / web);
     },
     sameFileRefused(web),
     "",
     1,
     threeRows},
    {"LiveFileBySymbolicLink",
     {"/p", web},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       webFolder(folder);
       fs::create_symlink("../fileshelf.db", fs::path(folder) / web);
     },
     steps("Error: Can't publish to web/fileshelf.db: it is a link, not a "
           "file of its own\n"),
     "",
     1,
     threeRows,
     false,
     true},
    {"LiveFileThroughALinkedFolder",
     {"/p", "site/fileshelf.db"},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       fs::create_directory_symlink(".", fs::path(folder) / "site");
     },
     sameFileRefused("site/fileshelf.db"),
     "",
     1,
     "<no database>",
     false,
     true},
    // A link that leads elsewhere is refused as well: whoever may write
    // the web folder could point it at any file the job's account writes.
    {"PathIsALinkToAnotherFile",
     {"/p", web},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       earlierCopy(folder);
       fs::rename(fs::path(folder) / web, fs::path(folder) / "web/real.db");
       fs::create_symlink("real.db", fs::path(folder) / web);
     },
     steps("Error: Can't publish to web/fileshelf.db: it is a link, not a "
           "file of its own\n"),
     "",
     1,
     oldRows,
     false,
     true},
    {"PathIsADanglingLink",
     {"/p", web},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       webFolder(folder);
       fs::create_symlink("nowhere.db", fs::path(folder) / web);
     },
     steps("Error: Can't publish to web/fileshelf.db: it is a link, not a "
           "file of its own\n"),
     "",
     1,
     "<no database>",
     false,
     true},
    // A second name of the earlier copy: whoever keeps it reads and
    // changes the pages' file.
    {"PathWithASecondName",
     {"/p", web},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       earlierCopy(folder);
       fs::create_hard_link(fs::path(folder) / web,
                            fs::path(folder) / "web/other.db");
     },
     steps("Error: Can't publish to web/fileshelf.db: it has a second name, "
           "not a file of its own\n"),
     "",
     1,
     oldRows,
     true},
    // A folder on the way that is a link is refused at the check, before
    // anything is copied, where no file is at PATH yet.
    {"FolderOnThePathIsALink",
     {"/p", "site/fileshelf.db"},
     THREE_ROWS_SQL,
     [](const std::string& folder) {
       webFolder(folder);
       fs::create_directory_symlink("web", fs::path(folder) / "site");
     },
     steps("Error: Can't publish to site/fileshelf.db: a folder on its path "
           "is a link; name the folder itself\n"),
     "",
     1,
     "<no database>",
     false,
     true},
    {"PathIsAFolder",
     {"/p", "web"},
     THREE_ROWS_SQL,
     webFolder,
     steps("Error: Can't publish to web: it is a folder\n"),
     "",
     1},
    // The system's reason in its own words: POSIX's, or the Windows
    // program's under Wine.
    {"PathInAMissingFolder",
     {"/p", "missing/fileshelf.db"},
     THREE_ROWS_SQL,
     nullptr,
     steps(std::string(copying) + writing("missing/fileshelf.db") +
           "Error: Can't open missing/fileshelf.db: unable to open database "
           "file (" +
           (otherBuild() ? "error 3: Path not found."
                         : "No such file or directory") +
           ")\n"),
     "",
     1},
    // No catalogue: nothing is made, neither fileshelf.db nor the copy.
    {"NoCatalogue",
     {"/p", web},
     nullptr,
     webFolder,
     "Error: Can't open fileshelf.db: there is none in this folder\n",
     "",
     1},
    {"NoCatalogueOverAnEarlierCopy",
     {"/p", web},
     nullptr,
     earlierCopy,
     "Error: Can't open fileshelf.db: there is none in this folder\n",
     "",
     1,
     oldRows,
     true},
    {"NotADatabase",
     {"/p", web},
     nullptr,
     [](const std::string& folder) {
       earlierCopy(folder);
       notADatabase(folder);
     },
     steps(std::string(copying) +
           "Error: Can't copy fileshelf.db into <private copy>\n"),
     "SQL error: file is not a database\n",
     1,
     oldRows,
     true},
};
INSTANTIATE_TEST_SUITE_P(Cases, Publish, ::testing::ValuesIn(publishCases),
                         [](const ::testing::TestParamInfo<PublishCase>& info) {
                           return std::string(info.param.name);
                         });

// The command lines that are no /p: its usage line, status 1, and nothing
// opened or made.
TEST(PublishUsage, TouchesNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {"/p"},
      {"/p", ""},
      {"/p", web, ""},
      {"/p", web, "x"},
      {"/p", web, "5s"},
      {"/p", web, "-5"},
      {"/p", web, "+5"},
      {"/p", web, " 5"},
      {"/p", web, "1.5"},
      {"/p", web, "2147484"},
      {"/p", web, "99999999999999999999"},
      {"/p", web, "5", "6"},
      {"/p", web, "/w"},
  };
  for (const std::vector<std::string>& args : lines) {
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "]";
    PublishCase c{"usage", args, THREE_ROWS_SQL, earlierCopy, usage,
                  "",      1,    oldRows,        true};
    checkPublish(c, runPublish(c));
    // Without a catalogue none is made either.
    PublishCase bare{"usage", args, nullptr, earlierCopy, usage,
                     "",      1,    oldRows, true};
    const Outcome got = runPublish(bare);
    checkPublish(bare, got);
    EXPECT_FALSE(fs::exists(fs::path(got.folder) / "fileshelf.db")) << shown;
  }
}

// The most that the wait takes is run, not refused.
TEST(PublishUsage, LongestWait) {
  PublishCase c{"LongestWait",
                {"/p", web, "2147483"},
                THREE_ROWS_SQL,
                earlierCopy,
                published(web, 2147483),
                "",
                0,
                threeRows};
  checkPublish(c, runPublish(c));
}

// publish.sql beside a copy of the program, which /p runs on the private
// copy; the file's bytes as given.
std::string programWithScript(const std::string& script) {
  const std::string program = programCopy("");
  const fs::path folder = fs::path(words(program).back()).parent_path();
  std::ofstream(folder / "publish.sql", std::ios::binary) << script;
  return program;
}
std::string scriptOf(const std::string& program) {
  return asTheProgramSeesIt(
      (fs::path(words(program).back()).parent_path() / "publish.sql").string());
}
std::string running(const std::string& script) {
  return "Publish: Running " + script + " on the private copy\n";
}

// The rows that the script deletes leave none of their bytes in the
// copy; the password column blanked; a full-text table for the pages.
TEST(PublishScript, RunOnThePrivateCopy) {
  const std::string program = programWithScript(
      "delete from files where area = 2;\n"
      "update files set password = '';\n"
      "create virtual table files_fts using fts5(filename, description);\n"
      "insert into files_fts(rowid, filename, description)\n"
      "  select fileid, filename, description from files;\n");
  PublishCase c{"Script",
                {"/p", web},
                THREE_ROWS_SQL,
                earlierCopy,
                "",
                "",
                0,
                "1|1|DOOM.ZIP|Doom shareware||up-one|C:\\ONE\\\n"};
  c.out =
      steps(copying + running(scriptOf(program)) + writing(web) + done(web));
  const Outcome got = runPublish(c, program);
  checkPublish(c, got);
  EXPECT_EQ(queryDatabase(got.folder + "/web",
                          "select rowid from files_fts where files_fts "
                          "match 'doom'"),
            "1\n");
  const std::string bytes = fileBytes(fs::path(got.folder) / web);
  for (const char* mark : {"pw-one", "pw-two", "up-two", "C:\\TWO\\", "PKZ204G",
                           "pw-three", "up-three", "ARJ.EXE"})
    EXPECT_EQ(bytes.find(mark), std::string::npos) << mark;
  // The live file keeps its rows.
  EXPECT_EQ(queryDatabase(got.folder, rowsQuery), threeRows);
}

// Settings of the script's own on the private copy: secure deletion
// turned off (as a build on the system's SQLite may have it), and the
// journal kept (journal_mode PERSIST). The vacuum after the script still
// leaves none of its deletes' bytes in the pages' copy, and the journal
// goes with the copy: the temporary folder is left empty (checkPublish).
TEST(PublishScript, ItsOwnSettingsLeaveNothingBehind) {
  const struct {
    const char* label;
    const char* setting;
  } cases[] = {
      {"WithoutSecureDelete", "PRAGMA secure_delete = OFF;\n"},
      {"KeepingItsJournal", "PRAGMA journal_mode = PERSIST;\n"},
  };
  for (const auto& script : cases) {
    const std::string program = programWithScript(
        std::string(script.setting) + "delete from files where area = 2;\n");
    PublishCase c{script.label,
                  {"/p", web},
                  THREE_ROWS_SQL,
                  earlierCopy,
                  "",
                  "",
                  0,
                  "1|1|DOOM.ZIP|Doom shareware|pw-one|up-one|C:\\ONE\\\n"};
    c.out =
        steps(copying + running(scriptOf(program)) + writing(web) + done(web));
    const Outcome got = runPublish(c, program);
    checkPublish(c, got);
    const std::string bytes = fileBytes(fs::path(got.folder) / web);
    for (const char* mark :
         {"pw-two", "up-two", "C:\\TWO\\", "pw-three", "up-three", "ARJ.EXE"})
      EXPECT_EQ(bytes.find(mark), std::string::npos)
          << script.label << ": " << mark;
  }
}

// The script's own transactions and savepoints: what it rolls back,
// whole or to a savepoint, is not published; what it commits is.
TEST(PublishScript, ItsTransactionsAndSavepoints) {
  const std::string program = programWithScript(
      "savepoint trial;\n"
      "delete from files where area = 2;\n"
      "savepoint inner;\n"
      "update files set description = 'inner';\n"
      "rollback to trial;\n"
      "release trial;\n"
      "begin;\n"
      "update files set password = '';\n"
      "rollback;\n"
      "begin;\n"
      "update files set uploader = 'kept' where fileid = 2;\n"
      "commit;\n");
  PublishCase c{"Transactions",
                {"/p", web},
                THREE_ROWS_SQL,
                earlierCopy,
                "",
                "",
                0,
                "1|1|DOOM.ZIP|Doom shareware|pw-one|up-one|C:\\ONE\\\n"
                "2|2|PKZ204G.EXE|PKZIP|pw-two|kept|C:\\TWO\\\n"
                "3|2|ARJ.EXE|ARJ|pw-three|up-three|C:\\THREE\\\n"};
  c.out =
      steps(copying + running(scriptOf(program)) + writing(web) + done(web));
  checkPublish(c, runPublish(c, program));
}

// A failing script ends the run before the pages' copy is touched.
TEST(PublishScript, FailureLeavesTheCopy) {
  const std::string program = programWithScript(
      "delete from files where area = 2;\nselect nosuchcolumn from files;\n");
  PublishCase c{"FailingScript",
                {"/p", web},
                THREE_ROWS_SQL,
                earlierCopy,
                "",
                "SQL error: no such column: nosuchcolumn\n",
                1,
                oldRows,
                true};
  c.out = steps(copying + running(scriptOf(program)) + "Error: " +
                scriptOf(program) + " failed: nothing was published\n");
  checkPublish(c, runPublish(c, program));
}

// A publish.sql in the data folder is never read: others may be able to
// write there.
TEST(PublishScript, NotTakenFromTheDataFolder) {
  PublishCase c{"DataFolderScript",
                {"/p", web},
                THREE_ROWS_SQL,
                [](const std::string& folder) {
                  webFolder(folder);
                  writeFile(folder, "publish.sql", "delete from files;");
                },
                published(web),
                "",
                0,
                threeRows};
  checkPublish(c, runPublish(c, programCopy("")));
}

// A folder of that name beside the program is no script.
TEST(PublishScript, FolderNamedLikeTheScript) {
  const std::string program = programCopy("");
  const fs::path script =
      fs::path(words(program).back()).parent_path() / "publish.sql";
  fs::create_directory(script);
  PublishCase c{"ScriptFolder",
                {"/p", web},
                THREE_ROWS_SQL,
                earlierCopy,
                steps(copying + std::string("Error: Can't read ") +
                      asTheProgramSeesIt(script.string()) +
                      ": it is a folder\n"),
                "",
                1,
                oldRows,
                true};
  checkPublish(c, runPublish(c, program));
}

// After nights of /q, /u and /e in which files go and descriptions are
// rewritten, the published copy holds no byte of what is gone: each
// record's password, uploader, stored path and description carry marks of
// their own, looked for in the copy's bytes.
std::string record(int number, const std::string& description) {
  const std::string n = std::to_string(number);
  return "{\"area\": 1, \"filename\": \"FILE" + n +
         ".ZIP\", \"description\": \"" + description +
         "\", \"password\": \"secret-pw-" + n +
         ".\", \"uploader\": \"uploader-" + n +
         ".\", \"storedpath\": \"C:\\\\stored-" + n + "\\\\\"}";
}
std::string catalogueOf(int first, int last, int night) {
  std::string files;
  for (int n = first; n <= last; ++n)
    files += (files.empty() ? "" : ",") +
             record(n, "desc-" + std::to_string(n) + "-night-" +
                           std::to_string(night));
  return "{\"areas\": [{\"number\": 1, \"name\": \"Area\"}], \"files\": [" +
         files + "]}";
}

TEST(PublishBytes, NoFreedBytesAfterChurn) {
  // Night 1: /q of files 1-300. Night 2: /u of 101-400 (1-100 gone, the
  // rest rewritten). Night 3: /e of 151-400. Night 4: /u of 201-450.
  struct Night {
    const char* args;
    int first, last;
  };
  const Night nights[] = {
      {"/q", 1, 300}, {"/u", 101, 400}, {"/e", 151, 400}, {"/u", 201, 450}};
  std::string folder;
  int number = 0;
  for (const Night& night : nights) {
    Invocation run{
        {night.args}, nullptr, catalogueOf(night.first, night.last, ++number)};
    run.folder = folder;
    const Outcome got = runProgram(run);
    ASSERT_EQ(got.status, 0) << night.args << got.out << got.err;
    folder = got.folder;
  }
  ASSERT_EQ(queryDatabase(folder,
                          "select count(*), min(filename) from files "
                          "where description like '%-night-4'"),
            "250|FILE201.ZIP\n");
  Invocation publish{{"/p", web}};
  publish.folder = folder;
  publish.prepare = webFolder;
  const Outcome got = runProgram(publish);
  ASSERT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(queryDatabase(folder + "/web", "select count(*) from files"),
            "250\n");
  // Every mark ends in a character that no number holds, so that
  // "secret-pw-2." is not found inside "secret-pw-201.".
  const std::string bytes = fileBytes(fs::path(folder) / web);
  int found = 0;
  std::string first;
  for (int n = 1; n <= 450; ++n) {
    const std::string m = std::to_string(n);
    std::vector<std::string> gone;
    for (int night = 1; night <= 3; ++night)
      gone.push_back("desc-" + m + "-night-" + std::to_string(night));
    if (n <= 200)
      gone.insert(gone.end(), {"secret-pw-" + m + ".", "uploader-" + m + ".",
                               "stored-" + m + "\\"});
    for (const std::string& mark : gone)
      if (bytes.find(mark) != std::string::npos && !found++) first = mark;
  }
  EXPECT_EQ(found, 0) << "first found: " << first;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A catalogue whose freed rows left their bytes in the file, as another
// writer without secure deletion leaves them (a tool of the operator's, an
// older build): the marks are in fileshelf.db, and none reaches the copy.
TEST(PublishBytes, NoneOfWhatAnotherWriterFreed) {
  PublishCase c{"OtherWriter",
                {"/p", web},
                nullptr,
                [](const std::string& folder) {
                  webFolder(folder);
                  sqlite3* db = nullptr;
                  sqlite3_open((fs::path(folder) / "fileshelf.db").c_str(),
                               &db);
                  sqlite3_exec(db,
                               "PRAGMA secure_delete = OFF;" THREE_ROWS_SQL
                               "DELETE FROM files WHERE area = 2;",
                               nullptr, nullptr, nullptr);
                  sqlite3_close(db);
                },
                published(web),
                "",
                0,
                "1|1|DOOM.ZIP|Doom shareware|pw-one|up-one|C:\\ONE\\\n"};
  const Outcome got = runPublish(c);
  checkPublish(c, got);
  const std::string live = fileBytes(fs::path(got.folder) / "fileshelf.db");
  const std::string copy = fileBytes(fs::path(got.folder) / web);
  for (const char* mark :
       {"pw-two", "up-two", "C:\\TWO\\", "pw-three", "up-three", "ARJ.EXE"}) {
    EXPECT_NE(live.find(mark), std::string::npos) << "fixture: " << mark;
    EXPECT_EQ(copy.find(mark), std::string::npos) << mark;
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The live file by its full path: under Wine by its drive letter, which
// is another path to it than the relative one the program opens.
TEST(PublishRefusal, LiveFileByItsFullPath) {
  Invocation run{{"/p", ""}, THREE_ROWS_SQL};
  // The run's folder is known once it is made: the path goes in then.
  std::string path;
  run.prepare = [&run, &path](const std::string& folder) {
    path = asTheProgramSeesIt(folder + "/fileshelf.db");
    run.args[1] = path;
  };
  const Outcome got = runProgram(run);
  EXPECT_EQ(got.out, banner() + steps("Error: Can't publish to " + path +
                                      ": it is fileshelf.db itself\n"));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(queryDatabase(got.folder, rowsQuery), threeRows);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The first two of the manual's recipes for publish.sql, as it gives
// them: the server's texts turned into UTF-8, then the full-text table
// over them.
const char* const utf8Recipes =
    "-- the server's texts in UTF-8, which every page and client reads:\n"
    "-- each update rewrites only the rows that hold bytes to convert, and\n"
    "-- the indexed filename and description have an update each\n"
    "pragma journal_mode = off;  -- no ROLLBACK or savepoints after it\n"
    "update files set filename = from_codepage(filename, 437)\n"
    "  where filename <> from_codepage(filename, 437);\n"
    "update files set description = from_codepage(description, 437)\n"
    "  where description <> from_codepage(description, 437);\n"
    "update files set\n"
    "  areaname = from_codepage(areaname, 437),\n"
    "  longdescription = from_codepage(longdescription, 437),\n"
    "  uploader = from_codepage(uploader, 437),\n"
    "  storedpath = from_codepage(storedpath, 437)\n"
    "where areaname <> from_codepage(areaname, 437)\n"
    "  or longdescription <> from_codepage(longdescription, 437)\n"
    "  or uploader <> from_codepage(uploader, 437)\n"
    "  or storedpath <> from_codepage(storedpath, 437);\n"
    "\n"
    "-- a full-text table over the file names and both descriptions, made\n"
    "-- afresh for every publish, so that it is never stale\n"
    "drop table if exists files_fts;\n"
    "create virtual table files_fts using fts5(filename, description,\n"
    "  longdescription);\n"
    "insert into files_fts(rowid, filename, description, longdescription)\n"
    "  select fileid, filename, description, longdescription from files;\n";

// Reads every row of the live file (its texts as bytes, decoded by
// Python's cp437 codec) and of the pages' copy with Python's sqlite3 at
// its defaults, and prints what each gave.
const char* const pythonReader = R"(import sqlite3, sys
texts = {'areaname', 'filename', 'description', 'longdescription',
         'uploader', 'storedpath'}
try:
    sqlite3.connect(sys.argv[1]).execute('select * from files').fetchall()
    print('live: read')
except sqlite3.OperationalError as error:
    print('live: not read:', type(error).__name__)
columns = [c[1] for c in
           sqlite3.connect(sys.argv[1]).execute('pragma table_info(files)')]
live = sqlite3.connect(sys.argv[1])
live.text_factory = bytes
want = [tuple(v.decode('cp437' if c in texts else 'ascii')
              if isinstance(v, bytes) else v for c, v in zip(columns, row))
        for row in live.execute('select * from files order by fileid')]
got = sqlite3.connect(sys.argv[2]).execute(
    'select * from files order by fileid').fetchall()
print('copy:', len(got), 'rows,', 'as cp437 decodes them' if got == want
      else 'not as cp437 decodes them')
)";

// What the reader printed on the run's folder, or why it did not run.
std::string runPython(const std::string& folder) {
  writeFile(folder, "reader.py", pythonReader);
  const std::string command = "cd '" + folder +
                              "' && python3 reader.py fileshelf.db " + web +
                              " >python.out 2>&1";
  if (system(command.c_str()) != 0)
    return "python3 failed: " + readFile(folder, "python.out");
  return readFile(folder, "python.out");
}

// The demo catalogue, whose long descriptions hold DOS frames and
// accents, made by /q and published with the recipes: a client that
// decodes UTF-8 reads every row of the copy, each text as code page 437
// reads it, and the full-text table finds a word by its accent (and
// without it, as FTS5 folds diacritics of UTF-8 text). The live file
// keeps the server's bytes.
TEST(PublishUtf8, TheDemoCatalogueWithTheRecipes) {
  if (system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const Outcome quick = runProgram({{"/q"}, nullptr, demoCatalogue()});
  ASSERT_EQ(quick.status, 0) << quick.out << quick.err;
  const std::string program = programWithScript(utf8Recipes);
  PublishCase c{"Utf8Recipes",
                {"/p", web},
                nullptr,
                [&quick](const std::string& folder) {
                  webFolder(folder);
                  fs::copy_file(fs::path(quick.folder) / "fileshelf.db",
                                fs::path(folder) / "fileshelf.db");
                },
                "",
                "",
                0,
                ""};
  c.out =
      steps(copying + running(scriptOf(program)) + writing(web) + done(web));
  const Outcome got = runPublish(c, program);
  EXPECT_EQ(maskPrivateCopy(got.out), banner() + c.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(runPython(got.folder),
            "live: not read: OperationalError\n"
            "copy: 40 rows, as cp437 decodes them\n");
  for (const char* word : {"fran\xC3\xA7"
                           "aise",
                           "francaise"})
    EXPECT_EQ(queryDatabase(got.folder + "/web",
                            (std::string("select filename from files where "
                                         "fileid in (select rowid from "
                                         "files_fts where files_fts match '") +
                             word + "')")
                                .c_str()),
              "DSKTOOLS.ZIP\n")
        << word;
  EXPECT_EQ(queryDatabase(got.folder + "/web",
                          "select substr(longdescription, 1, 3) from files "
                          "where filename = 'DOOM19S.ZIP'"),
            "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\n");
}

// A script with a code page that the program does not know fails on its
// statement, with the error that names it, and the pages' copy stays as
// it was.
TEST(PublishUtf8, UnknownCodePageLeavesTheCopy) {
  const std::string program = programWithScript(
      "update files set description = from_codepage(description, 1253);\n");
  PublishCase c{"UnknownCodePage",
                {"/p", web},
                THREE_ROWS_SQL,
                earlierCopy,
                "",
                "SQL error: from_codepage: no code page 1253; the code pages "
                "known are 437, 850, 858, 866, 1250, 1251 and 1252\n",
                1,
                oldRows,
                true};
  c.out = steps(copying + running(scriptOf(program)) + "Error: " +
                scriptOf(program) + " failed: nothing was published\n");
  checkPublish(c, runPublish(c, program));
}

}  // namespace
}  // namespace e2e
