// The end-to-end harness. Each run gets a folder of its own under one root
// that is removed when the test process ends; the program's console
// streams go to files beside that folder, never into it.
#include "tests/e2e/harness.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {
namespace {

// The path is never destroyed: the removal registered with atexit while
// it is made runs after the destructors of statics made before that call
// returned, so a static path would already be gone by then.
const fs::path& rootFolder() {
  static const fs::path* const root = [] {
    // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern =
        (fs::temp_directory_path() / "fileshelf-e2e-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    const fs::path* made = new fs::path(pattern);
    std::atexit([] {
      // The error_code overload keeps a failed removal from throwing; an exception leaving an
      // atexit handler would terminate the process.
      std::error_code ignored;
      fs::remove_all(rootFolder(), ignored);
    });
    return made;
  }();
  return *root;
}

// Returns the numbered folder, not the "work" folder inside it: the first call makes <root>/1/work
// and returns <root>/1. The program runs in "work", and the harness keeps its own files one level
// up.
fs::path freshRunFolder() {
  static int counter = 0;
  fs::path run = rootFolder() / std::to_string(++counter);
  fs::create_directories(run / "work");
  return run;
}

// Picks the first of these that is not empty: the given command, FILESHELF_PROGRAM, the native
// build. A variable set to "" counts as unset. The result is split on blanks, so no path in it may
// contain one.
std::vector<std::string> programCommand(const std::string& given) {
  const char* program = std::getenv("FILESHELF_PROGRAM");
  return words(!given.empty()        ? given
               : program && *program ? program
                                     : FILESHELF_BINARY);
}

std::string consoleText(std::string text) {
  const char* crlf = std::getenv("FILESHELF_CONSOLE_CRLF");
  if (!crlf || std::strcmp(crlf, "1") != 0) return text;
  std::string lf;
  lf.reserve(text.size());
  // Drops a CR only when an LF follows directly, so a lone CR survives, also at the very end.
  // "a\r\r\n" becomes "a\r\n": one CR goes for the one LF.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      lf += text[i];
  return lf;
}

void execOrThrow(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before it is freed and the
    // exception carries the copy.
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("setup SQL failed: " + text);
  }
}

}  // namespace

std::string nativeProgram() { return FILESHELF_BINARY; }

std::string demoCatalogue() { return fileBytes(FILESHELF_DEMO_CATALOGUE); }

namespace {

// The program file of the build under test: the last word of its command.
fs::path programFile() { return programCommand("").back(); }

}  // namespace

// Runs of blanks count as one separator and never give an empty word; text without any word gives
// an empty vector. Quotes have no meaning here.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> split;
  for (std::string word; in >> word;) split.push_back(word);
  return split;
}

std::string libraryName() {
  return programFile().extension() == ".exe" ? "wcsrv2.dll" : "libwcsrv2.so";
}

std::string builtLibrary(const std::string& variant) {
  // The library is looked for beside the program file itself, not beside a wrapper that comes
  // before it in the command.
  fs::path library = programFile().parent_path();
  if (!variant.empty()) library /= fs::path("variants") / variant;
  library /= libraryName();
  return fs::exists(library) ? library.string() : std::string();
}

std::string programCopy(const std::string& library) {
  const fs::path folder = freshRunFolder() / "program";
  fs::create_directories(folder);
  const fs::path program = folder / programFile().filename();
  fs::copy_file(programFile(), program);
  if (!library.empty()) fs::copy_file(library, folder / libraryName());
  // Only the last word changes, so a wrapper stays in front: "scripts/wine-run fileshelf.exe"
  // becomes "scripts/wine-run <copy>/fileshelf.exe". The words are joined with single blanks
  // because programCommand splits the string again.
  std::vector<std::string> command = programCommand("");
  command.back() = program.string();
  std::string joined;
  for (const std::string& word : command)
    joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

namespace {

// A run whose program has been started.
struct Started {
  pid_t pid = -1;
  fs::path work;
  fs::path outPath;
  fs::path errPath;
  sqlite3* lock = nullptr;  // the lock of lockDatabase, if asked for
};

// Lays out the folder, then forks and returns at once without waiting. Each Started must go
// through finishProgram once, after its process has been waited for, or the lock stays held.
Started startProgram(const Invocation& run) {
  Started started;
  fs::path base;
  if (run.folder.empty()) {
    base = freshRunFolder();
    started.work = base / "work";
  } else {
    // The folder is expected to be an earlier Outcome::folder, such as <root>/1/work, so its
    // parent is that run's own folder. The chained run writes its streams and catalogue over the
    // earlier ones there.
    started.work = run.folder;
    base = started.work.parent_path();
  }
  const fs::path& work = started.work;
  const fs::path database = work / "fileshelf.db";

  if (run.setupSql) {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    execOrThrow(db, run.setupSql);
    sqlite3_close(db);
  }
  // Comes after the setup SQL, so the callback finds the database already made and closed and may
  // alter it, and before the lock, which would shut out its own connections.
  if (run.prepare) run.prepare(work.string());
  const fs::path catalogue = base / "catalogue.json";
  if (run.catalogue.given)
    std::ofstream(catalogue, std::ios::binary) << run.catalogue.text;

  if (run.lockDatabase) {
    // Opening creates fileshelf.db if it is not there yet. The connection stays open in the test
    // process; file locks of this kind are not inherited across fork, so the program meets the
    // lock as one held by another process.
    sqlite3_open(database.c_str(), &started.lock);
    execOrThrow(started.lock, "BEGIN EXCLUSIVE;");
  }

  std::vector<std::string> command = programCommand(run.program);
  command.insert(command.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `command`, which must therefore stay unchanged until
  // execvp. The null added below ends the list, as execvp requires.
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  started.outPath = base / "stdout";
  started.errPath = base / "stderr";
  const fs::path& outPath = started.outPath;
  const fs::path& errPath = started.errPath;

  // Empties the stdio buffers before fork duplicates them; otherwise text still pending in the
  // test process could be written a second time, for example by an inChild callback that flushes.
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // O_TRUNC matters for chained runs, which reuse these paths: without it the tail of a longer
    // earlier output would remain.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    // _exit and not exit, here and below: exit would run the atexit handler inherited from the
    // test process and remove the root folder with every run in it.
    if (out < 0 || err < 0 || in < 0 || chdir(work.c_str()) != 0) _exit(126);
    // Standard input is /dev/null, so a program that reads it meets end of file at once instead of
    // waiting for a terminal.
    dup2(in, 0);
    dup2(out, 1);
    // With oneLog both streams share one open file and so one write position, which keeps them
    // from overwriting each other. The stderr file has still been created, and it stays empty.
    dup2(run.oneLog ? out : err, 2);
    // Set in the child only, so runs going at the same time cannot see each other's catalogue.
    // Unsetting it matters too: the variable may be inherited, and a chained folder may still hold
    // an older catalogue.json.
    if (run.catalogue.given)
      setenv("WILDCAT_CATALOGUE", catalogue.c_str(), 1);
    else
      unsetenv("WILDCAT_CATALOGUE");
    if (run.inChild && !run.inChild()) _exit(126);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; 127 is also what a shell gives for a command it cannot find.
    _exit(127);
  }
  started.pid = child;
  return started;
}

// Takes the raw status from waitpid. The lock is released first, so the test can query the
// database as soon as it has the outcome. An exit with 3 gives 3; an end by SIGKILL, signal 9,
// gives 137.
Outcome finishProgram(const Started& started, int status) {
  if (started.lock) {
    sqlite3_exec(started.lock, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(started.lock);
  }
  Outcome outcome;
  outcome.out = consoleText(fileBytes(started.outPath));
  outcome.err = consoleText(fileBytes(started.errPath));
  outcome.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.folder = started.work.string();
  return outcome;
}

}  // namespace

Outcome runProgram(const Invocation& run) {
  const Started started = startProgram(run);
  // Called before waitpid: until it is waited for, even an ended process keeps its pid, so the
  // callback cannot signal an unrelated one.
  if (run.whileRunning)
    run.whileRunning(Running{started.pid, started.work.string(),
                             started.outPath.string(),
                             started.errPath.string()});
  int status = 0;
  waitpid(started.pid, &status, 0);
  return finishProgram(started, status);
}

std::vector<Outcome> runPrograms(const std::vector<Invocation>& runs,
                                 int atOnce) {
  std::vector<Outcome> outcomes(runs.size());
  // Maps each process to its index in `runs` and its files, since programs may end in any order
  // while the outcomes keep the order of `runs`.
  std::map<pid_t, std::pair<size_t, Started>> running;
  size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && int(running.size()) < std::max(atOnce, 1)) {
      Started started = startProgram(runs[next]);
      running[started.pid] = {next++, started};
    }
    int status = 0;
    // Waits for whichever child ends first, which frees a place for the next run. This also
    // collects children of the test process that were not started here; their status is dropped.
    // After EINTR the result is -1, which the lookup below passes over.
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno != EINTR)
      throw std::runtime_error("waitpid failed with runs still going");
    const auto found = running.find(ended);
    if (found == running.end()) continue;  // not one of these runs
    outcomes[found->second.first] = finishProgram(found->second.second, status);
    running.erase(found);
  }
  return outcomes;
}

bool waitForText(const Running& running, const std::string& text, int count,
                 bool error, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Read before looking at the process, so a program that wrote the text
    // and then ended is still seen to have written it.
    // In the form the outcome will have, CR LF as LF for a Windows console.
    const std::string got =
        consoleText(fileBytes(error ? running.errPath : running.outPath));
    // Counts occurrences that do not overlap, so "aaaa" holds "aa" twice, and stops once `count`
    // is reached.
    int found = 0;
    for (size_t at = got.find(text); at != std::string::npos && found < count;
         at = got.find(text, at + text.size()))
      ++found;
    if (found >= count) return true;
    // WNOWAIT leaves an ended process uncollected, so that runProgram can still get its status.
    // With WNOHANG the call also returns 0 while the program runs; si_pid is then 0, hence the
    // comparison.
    siginfo_t info{};
    if (waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
            0 &&
        info.si_pid == running.pid)
      return false;  // ended without it
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string queryDatabase(const std::string& folder, const char* sql,
                          bool writable) {
  const fs::path database = fs::path(folder) / "fileshelf.db";
  // Follows links, so a link that points nowhere, as unopenableDatabase makes, also gives "<no
  // database>".
  if (!fs::exists(database)) return "<no database>";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db,
                      writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it has to be closed all
    // the same.
    sqlite3_close(db);
    return "<error: open>";
  }
  std::string rows;
  char* error = nullptr;
  // SQLite reads the file only when a statement needs it, so a file that is not a database fails
  // here and not at the open. An error replaces any rows already gathered.
  const int result = sqlite3_exec(
      db, sql,
      [](void* text, int columns, char** values, char**) {
        std::string& out = *static_cast<std::string*>(text);
        for (int i = 0; i < columns; ++i) {
          if (i) out += '|';
          out += values[i] ? values[i] : "NULL";
        }
        out += '\n';
        return 0;
      },
      &rows, &error);
  if (result != SQLITE_OK)
    rows = std::string("<error: ") + (error ? error : "?") + ">";
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

std::string rowDifference(const std::string& expected, const std::string& got) {
  if (expected == got) return "";
  // The rows of each text; a last row without its line end says so, so
  // that a difference in the line end alone is named too.
  const auto rowsOf = [](const std::string& text) {
    std::vector<std::string> rows;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) {
        rows.push_back(text.substr(at) + " <no line end>");
        break;
      }
      rows.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return rows;
  };
  const std::vector<std::string> want = rowsOf(expected), have = rowsOf(got);
  // common[i][j]: the length of the longest common run of rows, in order,
  // of want[i...] and have[j...]; the walk below keeps to it, so a row
  // missing or added in the middle is named alone, not every row after it.
  const size_t n = want.size(), m = have.size();
  // The extra row and column of zeros stand for an exhausted text, so the fill from the end needs
  // no bounds checks. Time and memory grow with n times m.
  std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = want[i] == have[j]
                         ? common[i + 1][j + 1] + 1
                         : std::max(common[i + 1][j], common[i][j + 1]);
  std::string difference;
  // With a, b, c expected and a, c found, the walk passes a, then at b against c sees common[2][1]
  // = 1 and common[1][2] = 0, names expected row 2 and goes on to match c. On a tie the expected
  // row is named first, so a changed row reads as the old one, then the new one.
  for (size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && want[i] == have[j]) {
      ++i, ++j;
    } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      difference += "expected row " + std::to_string(i + 1) +
                    ", not in the result: " + want[i] + "\n";
      ++i;
    } else {
      difference += "result row " + std::to_string(j + 1) +
                    ", not expected: " + have[j] + "\n";
      ++j;
    }
  }
  return difference;
}

std::string readFile(const std::string& folder, const char* name) {
  const fs::path path = fs::path(folder) / name;
  // symlink_status does not follow the link, so a link that points nowhere counts as present.
  if (!fs::exists(fs::symlink_status(path))) return "<absent>";
  return fileBytes(path);
}

void writeFile(const std::string& folder, const char* name,
               const std::string& bytes) {
  std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
}

std::string maskTiming(const std::string& out) {
  std::string masked;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    static const char* const tags[] = {"Runtime: ", "Rate:    "};
    for (const char* tag : tags) {
      if (line.compare(0, std::strlen(tag), tag) != 0) continue;
      size_t at = std::strlen(tag);
      size_t end = line.find(' ', at);
      // Replaces from the tag up to the next blank: "Runtime: 0.12 seconds" becomes "Runtime: #
      // seconds". A line with no blank after the figure stays as it is.
      if (end != std::string::npos) line.replace(at, end - at, "#");
    }
    masked += line;
    // getline reaches the end of the stream only on a last line without a line end, so the result
    // ends with one exactly when the input did.
    if (!lines.eof()) masked += '\n';
  }
  return masked;
}

namespace {

// The program's version as its build folder has it: CMake writes it there
// from the one place it is written, the project() line.
std::string programVersion() {
  const fs::path file = programFile().parent_path() / "version.txt";
  std::string version = fileBytes(file.string());
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
    version.pop_back();
  if (version.empty())
    throw std::runtime_error("no version in " + file.string() +
                             " (is the program in a configured build folder?)");
  return version;
}

}  // namespace

std::string banner() {
  // Without the variable, the version is that of the SQLite the test process uses, which fits only
  // a program using the same one; any other build needs FILESHELF_SQLITE_VERSION.
  const char* version = std::getenv("FILESHELF_SQLITE_VERSION");
  return std::string("\nFILESHELF - Wildcat! Files to SQLite ") +
         (version && *version ? version : sqlite3_libversion()) + " - v" +
         programVersion() +
         "\n"
         "FILESHELF, the Wildcat! file catalogue mirror\n"
         "Released under the MIT License\n\n";
}

bool haveSqliteShell() {
  return std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
}

std::string runSqliteShell(const std::string& folder,
                           const std::string& arguments, bool& ok) {
  // The folder stands in single quotes, so its path may hold blanks but no single quote. If cd
  // fails, sqlite3 does not run and `ok` becomes false.
  const std::string command = "cd '" + folder + "' && sqlite3 " + arguments;
  std::string out;
  FILE* shell = popen(command.c_str(), "r");
  ok = shell != nullptr;
  if (!shell) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, shell)) > 0;)
    out.append(buffer, n);
  ok = pclose(shell) == 0;
  return out;
}

std::string asTheProgramSeesIt(const std::string& path) {
  std::string seen = path;
  if (!otherBuild()) return seen;
  // For example, "/tmp/a" becomes "Z:\tmp\a".
  std::replace(seen.begin(), seen.end(), '/', '\\');
  return "Z:" + seen;
}

bool otherBuild() {
  const char* program = std::getenv("FILESHELF_PROGRAM");
  return program && *program;
}

void notADatabase(const std::string& folder) {
  writeFile(folder, "fileshelf.db", std::string(4096, 'x'));
}

void unopenableDatabase(const std::string& folder) {
  // The folder the link names does not exist, so nothing can be created through it. create_symlink
  // throws when fileshelf.db is already there, so this does not combine with setupSql.
  fs::create_symlink("/nonexistent-fileshelf/fileshelf.db",
                     fs::path(folder) / "fileshelf.db");
}

}  // namespace e2e
