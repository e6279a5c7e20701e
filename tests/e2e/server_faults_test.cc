// Every fault the stand-in server can play, at every step of /e, /u and
// /q: refused connect, context or login, a failing hangup, an unreadable
// catalogue, records without full record, a walk that ends early, a wrong
// total, a missing area. The mirror is modelled and compared row by row,
// then a sync with the server healthy again must bring every file back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/faults.h"

namespace e2e {
namespace {

// Four files in two areas; an earlier /q mirrored them as ids 1 to 4.
struct ServedFile {
  int area;
  const char* filename;
  const char* description;
};
const ServedFile servedFiles[] = {{1, "A1.ZIP", "first"},
                                  {1, "B1.ZIP", "second"},
                                  {2, "C2.ZIP", "third"},
                                  {2, "D2.ZIP", "fourth"}};
constexpr int servedCount = 4;

std::string areaNameOf(int area) { return area == 1 ? "Utilities" : "Games"; }

// The catalogue: `rootExtra` joins the top-level keys; `fileExtra` is given
// to file `fileAt` only; `withoutArea2` lists area 1 alone.
std::string servedCatalogue(const std::string& rootExtra = "", int fileAt = -1,
                            const std::string& fileExtra = "",
                            bool withoutArea2 = false) {
  std::string json = R"({"areas": [{"number": 1, "name": "Utilities"})";
  if (!withoutArea2) json += R"(, {"number": 2, "name": "Games"})";
  json += "], \"files\": [";
  for (int i = 0; i < servedCount; ++i) {
    const ServedFile& f = servedFiles[i];
    if (i) json += ", ";
    json += "{\"area\": " + std::to_string(f.area) + ", \"filename\": \"" +
            f.filename + "\", \"description\": \"" + f.description + "\"";
    if (i == fileAt) json += ", " + fileExtra;
    json += "}";
  }
  json += "]";
  if (!rootExtra.empty()) json += ", " + rootExtra;
  return json + "}";
}

const char* const servedQuery =
    "select fileid,area,areaname,filename,description,syncflag from files "
    "order by fileid";

// The mirror as a model: rows by id, and the highest id ever issued.
struct Mirror {
  struct Row {
    int id;
    int file;  // index into servedFiles
    std::string areaname;
  };
  std::vector<Row> rows;
  int lastId = 0;

  std::string text() const {
    std::string out;
    for (const Row& r : rows) {
      const ServedFile& f = servedFiles[r.file];
      out += std::to_string(r.id) + "|" + std::to_string(f.area) + "|" +
             r.areaname + "|" + f.filename + "|" + f.description + "|0\n";
    }
    return out;
  }
  // An export: the table emptied, then one row per delivered file.
  void exportFiles(const std::vector<int>& delivered,
                   const std::vector<std::string>& names) {
    rows.clear();
    for (int file : delivered) rows.push_back({++lastId, file, names[file]});
  }
  // A sync: delivered files keep their rows (an update leaves the area
  // name) or get new ones; rows of files not delivered are swept.
  void syncFiles(const std::vector<int>& delivered,
                 const std::vector<std::string>& names) {
    std::vector<Row> kept;
    for (int file : delivered) {
      bool found = false;
      for (const Row& r : rows)
        if (r.file == file) kept.push_back(r), found = true;
      if (!found) kept.push_back({++lastId, file, names[file]});
    }
    std::sort(kept.begin(), kept.end(),
              [](const Row& a, const Row& b) { return a.id < b.id; });
    rows = kept;
  }
};

Mirror baseline() {
  Mirror m;
  std::vector<std::string> names;
  std::vector<int> all;
  for (int i = 0; i < servedCount; ++i) {
    all.push_back(i);
    names.push_back(areaNameOf(servedFiles[i].area));
  }
  m.exportFiles(all, names);
  return m;
}

enum class Step { Connect, Context, Login, Hangup, BadFile, Walk };

struct ServerFault {
  std::string name;
  std::string catalogue;
  Step step;
  // For walk faults: the files the walk delivers, the total the server
  // reports, and whether the walk finds a first record at all.
  std::vector<int> delivered = {};
  int total = servedCount;
  bool firstRecord = true;
  bool withoutArea2 = false;
};

std::vector<ServerFault> serverFaults() {
  std::vector<ServerFault> faults;
  const std::vector<int> all = {0, 1, 2, 3};
  faults.push_back({"ConnectRefused", servedCatalogue(R"("connect": false)"),
                    Step::Connect});
  faults.push_back({"NoContext", servedCatalogue(R"("createContext": false)"),
                    Step::Context});
  faults.push_back(
      {"LoginRefused", servedCatalogue(R"("login": false)"), Step::Login});
  faults.push_back({"HangupFails", servedCatalogue(R"("deleteContext": false)"),
                    Step::Hangup, all});
  faults.push_back({"CatalogueUnreadable", "{\"files\": [", Step::BadFile});
  for (int i = 0; i < servedCount; ++i) {
    std::vector<int> without;
    for (int k : all)
      if (k != i) without.push_back(k);
    faults.push_back({"NoFullRecordAt" + std::to_string(i),
                      servedCatalogue("", i, R"("fullRecord": false)"),
                      Step::Walk, without});
  }
  for (int k = 0; k + 1 < servedCount; ++k) {
    std::vector<int> first(all.begin(), all.begin() + k + 1);
    faults.push_back(
        {"WalkEndsAfter" + std::to_string(k + 1),
         servedCatalogue(R"("failAfter": {"next": )" + std::to_string(k) + "}"),
         Step::Walk, first});
  }
  for (int total : {0, 2, 9}) {
    ServerFault f{"TotalSays" + std::to_string(total),
                  servedCatalogue(R"("totalFiles": )" + std::to_string(total)),
                  Step::Walk, all};
    f.total = total;
    faults.push_back(f);
  }
  ServerFault none{"NoFirstRecord", R"({"totalFiles": 4})", Step::Walk, {}};
  none.firstRecord = false;
  faults.push_back(none);
  ServerFault area{"AreaMissing", servedCatalogue("", -1, "", true), Step::Walk,
                   all};
  area.withoutArea2 = true;
  faults.push_back(area);
  return faults;
}

const char* const switches[] = {"/e", "/u", "/q"};

struct ServerCase {
  ServerFault fault;
  std::string sw;
};

std::ostream& operator<<(std::ostream& out, const ServerCase& c) {
  return out << c.fault.name << " " << c.sw;
}

std::vector<ServerCase> serverCases() {
  std::vector<ServerCase> cases;
  for (const ServerFault& f : serverFaults())
    for (const char* sw : switches) cases.push_back({f, sw});
  return cases;
}

// What the run prints after the banner, and its exit status.
std::pair<std::string, int> expectedConsole(const ServerCase& c) {
  const bool sync = c.sw == "/u", quick = c.sw == "/q";
  std::string out = openLine();
  if (quick) out += "Create:  Successfully Created Files Table\n";
  switch (c.fault.step) {
    case Step::Connect:
    case Step::BadFile:
      return {out + "Error: Could not Connect to Wildcat! Server", 1};
    case Step::Context:
      return {out +
                  "Connect: Connected to Wildcat! Server\n"
                  "Error: Could not Create Wildcat! Server Context",
              1};
    case Step::Login:
      return {out +
                  "Connect: Connected to Wildcat! Server\n"
                  "Context: Created Wildcat! Server Context\n"
                  "Error: Login to Wildcat! Server Failed\n",
              1};
    default: break;
  }
  out += link;
  out += sync ? syncStart : fullStart;
  if (c.fault.firstRecord) {
    out += progress(c.fault.total, 0);
    if (sync) out += sweep;
    out += report;
  } else {
    // No record: no start time, so no measured runtime; the rate is the
    // total.
    if (sync) out += sweep;
    out += "\nResult:  Done\nRuntime: 0 Seconds\nRate:    " +
           std::to_string(c.fault.total) + " recs per second\n";
  }
  if (c.fault.step == Step::Hangup)
    return {out + "Error: Could not Delete Wildcat! Server Context", 1};
  out += hangup;
  if (quick) out += quickStartEnd;
  return {out + closeLine(), 0};
}

std::vector<std::string> areaNames(bool withoutArea2) {
  std::vector<std::string> names;
  for (const ServedFile& f : servedFiles)
    names.push_back(f.area == 2 && withoutArea2 ? "" : areaNameOf(f.area));
  return names;
}

class ServerFaults : public ::testing::TestWithParam<ServerCase> {};

// Each fault against a mirror an earlier /q made: the console, the status,
// the integrity and the rows afterwards; then a sync with the server
// healthy again brings every file back.
TEST_P(ServerFaults, Run) {
  const ServerCase& c = GetParam();
  const std::string healthy = servedCatalogue();
  const Outcome made = runProgram({{"/q"}, nullptr, healthy});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  Mirror mirror = baseline();
  ASSERT_EQ(queryDatabase(made.folder, servedQuery), mirror.text());

  Invocation run{{c.sw}, nullptr, c.fault.catalogue};
  run.folder = made.folder;
  const Outcome got = runProgram(run);
  const std::pair<std::string, int> want = expectedConsole(c);
  EXPECT_EQ(maskTiming(got.out), maskTiming(banner() + want.first));
  EXPECT_EQ(got.status, want.second);
  if (c.fault.step == Step::BadFile) {
    EXPECT_EQ(got.err.compare(0, 8, "wcsrv2: "), 0) << got.err;
    EXPECT_EQ(count(got.err, "\n"), 1u) << got.err;
  } else {
    EXPECT_EQ(got.err, "");
  }
  EXPECT_EQ(integrity(got.folder), "ok\n");
  const bool walked =
      c.fault.step == Step::Walk || c.fault.step == Step::Hangup;
  if (walked) {
    const std::vector<std::string> names = areaNames(c.fault.withoutArea2);
    if (c.sw == "/u")
      mirror.syncFiles(c.fault.delivered, names);
    else
      mirror.exportFiles(c.fault.delivered, names);
  }
  EXPECT_EQ(queryDatabase(got.folder, servedQuery), mirror.text());

  Invocation recover{{"/u"}, nullptr, healthy};
  recover.folder = got.folder;
  const Outcome back = runProgram(recover);
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  mirror.syncFiles({0, 1, 2, 3}, areaNames(false));
  EXPECT_EQ(queryDatabase(back.folder, servedQuery), mirror.text());
  EXPECT_EQ(integrity(back.folder), "ok\n");
}

// A client library that is there but that the account running the
// program cannot read, or cannot reach through a folder it may not search:
// the line says so with the system's reason, not that it was not found,
// and the run ends as one whose server is unreachable.
TEST(ClientLibraryFaults, ALibraryTheAccountCannotReadOrReach) {
  SKIP_UNLESS_NATIVE("runs as another user");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  namespace fs = std::filesystem;
  const char* const sql =
      FILES_TABLE_SQL "INSERT INTO files (filename) VALUES ('A.ZIP');";
  const Outcome unreachable = runProgram({{"/u"}, sql, nullptr});
  ASSERT_EQ(unreachable.status, 1) << unreachable.out << unreachable.err;
  const struct {
    const char* label;
    bool behindFolder;  // a link to it in a folder no one else may search
  } cases[] = {{"a file of mode 0000", false},
               {"a file behind a folder of mode 0700", true}};
  for (const auto& c : cases) {
    std::string pattern =
        (fs::temp_directory_path() / "fileshelf-unreadable-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    const fs::path folder = pattern;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    fs::copy_file(nativeProgram(), folder / "fileshelf");
    const fs::path library = folder / libraryName();
    if (c.behindFolder) {
      fs::create_directory(folder / "hidden");
      ASSERT_EQ(chmod((folder / "hidden").c_str(), 0700), 0);
      fs::copy_file(builtLibrary(), folder / "hidden" / libraryName());
      fs::create_symlink(folder / "hidden" / libraryName(), library);
    } else {
      fs::copy_file(builtLibrary(), library);
      ASSERT_EQ(chmod(library.c_str(), 0), 0);
    }
    Invocation run{{"/u"}, sql, demoCatalogue()};
    run.prepare = [](const std::string& work) {
      openPathToFolder(work);
      giveToNobody(work);
      giveToNobody(work + "/fileshelf.db");
    };
    runAsNobody(run);
    run.program = (folder / "fileshelf").string();
    const Outcome got = runProgram(run);
    EXPECT_EQ(got.out, unreachable.out) << c.label;
    EXPECT_EQ(got.err, "Error: the client library " + library.string() +
                           " could not be read (" + std::strerror(EACCES) +
                           ")\n")
        << c.label;
    EXPECT_EQ(got.status, 1) << c.label;
    EXPECT_EQ(queryDatabase(got.folder, "select * from files"),
              queryDatabase(unreachable.folder, "select * from files"))
        << c.label;
    fs::remove_all(folder);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ServerFaults, ::testing::ValuesIn(serverCases()),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           return info.param.fault.name + "_" +
                                  info.param.sw.substr(1);
                         });

}  // namespace
}  // namespace e2e
