// The fault tests' shared checks, fixtures and child-process control.
#include "tests/e2e/faults.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

std::string queryWritable(const std::string& folder, const char* sql) {
  return queryDatabase(folder, sql, true);
}

std::string integrity(const std::string& folder) {
  return queryWritable(folder, "PRAGMA integrity_check");
}

// A newline ends a line rather than starting one, so "a\nb\n" gives two entries, an empty text
// gives none, and a blank line in the middle stays as an empty string.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  // The search resumes after the whole match, so matches do not overlap: "aa" is found once in
  // "aaa". `part` must not be empty, or the position would never advance.
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++found;
  return found;
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

size_t expectLockLines(const Outcome& got, size_t atLeast) {
  const size_t failed = count(got.err, lockedLine);
  EXPECT_GE(failed, atLeast);
  // Rebuilding the text from the count makes any other message, or a cut-off line, show up as a
  // difference.
  EXPECT_EQ(got.err, repeat(lockedLine, failed));
  return failed;
}

// --- Control of the child process -----------------------------------------

namespace {

// The unprivileged user that the read-only and unwritable cases run as:
// root may write whatever it likes, so only another user meets them.
constexpr uid_t nobody = 65534;

bool becomeNobody() {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 &&
         setuid(nobody) == 0;
}

// The program and the client library beside it, copied where that user
// can reach them: the build folder may lie in a folder of root's alone.
// The copy loads the library from its own folder, as every build does.
struct ReachableProgram {
  std::string folder;
  std::string program;
};

// Never destroyed, so that the removal at exit still finds the folder's
// name (see rootFolder in the harness).
const ReachableProgram& reachableProgram() {
  static const ReachableProgram& made = *[] {
    std::string pattern =
        (fs::temp_directory_path() / "fileshelf-nobody-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name from here on. It
    // creates the folder for its owner alone, hence the wider permissions below.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    ReachableProgram& r =
        *new ReachableProgram{pattern, pattern + "/fileshelf"};
    fs::permissions(r.folder, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec);
    const fs::path built = nativeProgram();
    fs::copy_file(built, r.program);
    for (const auto& entry : fs::directory_iterator(built.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("libwcsrv2", 0) == 0)
        fs::copy(entry.path(), r.folder + "/" + name,
                 fs::copy_options::copy_symlinks);
    }
    // The handler runs after this initializer has finished, so its call only fetches the finished
    // object. The error code keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(reachableProgram().folder, ignored);
    });
    return &r;
  }();
  return made;
}

}  // namespace

void openPathToFolder(const std::string& work) {
  fs::path path = work;
  // Opens the folder itself and two parents: for /a/b/c/d that is d, c and b, but not a.
  for (int level = 0; level < 3; ++level, path = path.parent_path())
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

void giveToNobody(const std::string& path) {
  if (chown(path.c_str(), nobody, nobody) != 0)
    throw std::runtime_error("chown failed: " + path);
}

bool limitFileSize(size_t bytes) {
  // An ignored signal stays ignored across exec, as does the limit, so both still hold once the
  // child becomes the program.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void runAsNobody(Invocation& run) {
  // The copy is made here, in the calling process, before any child has given up its rights.
  run.program = reachableProgram().program;
  run.inChild = becomeNobody;
}

// --- The big catalogue ------------------------------------------------------

std::string bigCatalogue(int first, int total) {
  return "{\"generate\": {\"count\": " + std::to_string(total) +
         ", \"first\": " + std::to_string(first) + "}}";
}

const Reference& reference(int total) {
  // Never destroyed: see rootFolder in the harness.
  static std::map<int, Reference>& made = *new std::map<int, Reference>;
  // Each total is exported once. A failed export throws before anything is stored, and map entries
  // stay in place when others are added, so references handed out earlier remain valid.
  if (!made.count(total)) {
    Reference r;
    const Outcome got = runProgram({{"/q"}, nullptr, bigCatalogue(0, total)});
    if (got.status != 0) throw std::runtime_error("reference export failed");
    r.folder = got.folder;
    r.rows = lines(queryDatabase(got.folder, valuesQuery));
    made[total] = r;
  }
  return made[total];
}

void copyReferenceDatabase(const std::string& folder) {
  fs::copy_file(reference().folder + "/fileshelf.db", folder + "/fileshelf.db",
                fs::copy_options::overwrite_existing);
}

std::vector<std::string> rowsOf(const std::string& folder) {
  return lines(queryDatabase(folder, valuesQuery));
}

int missingFrom(const std::vector<std::string>& rows,
                const std::vector<std::string>& all) {
  // `at` only moves forward, past each match. With `all` A B C D, the rows A C give 2, while C A
  // gives -1 because A is not found after C.
  size_t at = 0;
  for (const std::string& row : rows) {
    while (at < all.size() && all[at] != row) ++at;
    if (at == all.size()) return -1;
    ++at;
  }
  return int(all.size() - rows.size());
}

bool isPrefix(const std::vector<std::string>& rows,
              const std::vector<std::string>& all) {
  // The size test must come first: std::equal takes no end for `all` and would read past it if
  // `rows` were longer.
  return rows.size() <= all.size() &&
         std::equal(rows.begin(), rows.end(), all.begin());
}

Outcome syncAgain(const std::string& folder, const std::string& catalogue,
                  int total) {
  // `total` must be the number of files in `catalogue`, since the expected console text is built
  // from it.
  Invocation sync{{"/u"}, nullptr, catalogue};
  sync.folder = folder;
  const Outcome next = runProgram(sync);
  EXPECT_EQ(maskTiming(next.out), banner() + syncRun(total, 100));
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.status, 0);
  return next;
}

const std::string exportDelete =
    std::string(link) + "Delete:  IF EXISTS Delete Records from Files Table\n";
const std::string syncReset =
    std::string(link) + "Reset:   Resetting Files Table Syncflag\n";

}  // namespace e2e
