// The stand-in's nine calls as the program makes them: the link calls and
// their configured results, the catalogue calls only while logged in, and
// the walk over the served records.
#include "tests/standin/standin_test.h"

#include <cstdlib>
#include <new>

// Every heap allocation of the process is counted, so a test can check
// that the walk allocates nothing. On ELF systems the library's own calls
// of operator new resolve to these; a Windows DLL keeps its own, and there
// the count only covers the test itself.
static unsigned long long allocationCount = 0;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts first, then takes the memory from malloc. A size of 0 is asked for as 1 byte, because
// malloc(0) may return null and null here has to mean that memory ran out. The standard library's
// default array and nothrow forms call this one, so their allocations are counted as well. The
// counter is a plain variable, so a count is exact only while one thread allocates.
void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so it has to go back through free. The sized
// form below is replaced too, since the compiler may call either of them.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace standin_test {
namespace {

// ---- connecting ------------------------------------------------------------

TEST_F(StandIn, NoCatalogueVariableMeansNoServer) {
  // With no variable set the connect fails without a word. That differs from a variable that names
  // an unusable file, where one line on stderr is expected.
  ConnectResult r = connectCapturing();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(WildcatServerCreateContext(), 0);
  EXPECT_EQ(LoginSystem(), 0);
}

// Each row gives a catalogue and what the four calls return in program order. A step that is
// refused takes the later steps with it: "createContext": false gives 1, 0, 0, 0. A refused login
// is the exception for the delete, which still works because the context exists: 1, 1, 0, 1.
TEST_F(StandIn, LinkCallsGiveTheirConfiguredResults) {
  struct Case {
    std::string json;
    WcBool connect, context, login, remove;
  };
  // A link key that is left out counts as true, so "{}" expects the same results as the last row,
  // which spells out all four.
  const std::vector<Case> cases = {
      {"{}", 1, 1, 1, 1},
      {"{\"connect\": false}", 0, 0, 0, 0},
      {"{\"createContext\": false}", 1, 0, 0, 0},
      {"{\"login\": false}", 1, 1, 0, 1},
      {"{\"deleteContext\": false}", 1, 1, 1, 0},
      {"{\"connect\": true, \"createContext\": true, \"login\": true, "
       "\"deleteContext\": true}",
       1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CatalogueFile catalogue(c.json);
    // Both sides are compared as truth values, so a call may report success with any nonzero
    // number.
    EXPECT_EQ(WildcatServerConnect(nullptr) != 0, c.connect != 0);
    EXPECT_EQ(WildcatServerCreateContext() != 0, c.context != 0);
    EXPECT_EQ(LoginSystem() != 0, c.login != 0);
    EXPECT_EQ(WildcatServerDeleteContext() != 0, c.remove != 0);
  }
}

TEST_F(StandIn, LinkCallsNeedTheStepBefore) {
  CatalogueFile catalogue("{}");
  // Connects with a usable catalogue first, so that the failed connect below has a session to
  // reset. The three calls after it must not live on what this one set up.
  WildcatServerConnect(nullptr);
  unsetEnv("WILDCAT_CATALOGUE");
  ASSERT_EQ(WildcatServerConnect(nullptr), 0);  // resets the session
  EXPECT_EQ(LoginSystem(), 0);
  EXPECT_EQ(WildcatServerCreateContext(), 0);
  EXPECT_EQ(WildcatServerDeleteContext(), 0);
  setEnv("WILDCAT_CATALOGUE", catalogue.path().string());
  ASSERT_NE(WildcatServerConnect(nullptr), 0);
  // The refused login and delete must also do no harm: the context and the login right after them
  // still succeed on the same connect.
  EXPECT_EQ(LoginSystem(), 0);  // no context yet
  EXPECT_EQ(WildcatServerDeleteContext(), 0);
  EXPECT_NE(WildcatServerCreateContext(), 0);
  EXPECT_NE(LoginSystem(), 0);
}

// ---- the catalogue calls and the login -------------------------------------

const char* const oneFileCatalogue =
    "{\"areas\": [{\"number\": 3, \"name\": \"Games\"}],"
    " \"files\": [{\"area\": 3, \"filename\": \"DOOM.ZIP\"}]}";

// Runs every catalogue call once; returns how many of them succeeded.
int catalogueCallsThatWork() {
  // The order matters: GetFullFileRec answers for the record the walk stands on, so
  // GetFirstFileRec has to come before it. The result runs from 0 to 4, and 4 needs a catalogue
  // with at least one file and an area 3, as oneFileCatalogue has.
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  int worked = 0;
  worked += GetTotalFiles() != 0;
  worked += GetFirstFileRec(0, &rec, &walk) != 0;
  worked += GetFullFileRec(&rec, &full) != 0;
  worked += GetFileArea(3, &area) != 0;
  return worked;
}

// Counts the working calls after every link step, so a call that opened one step too early would
// show as a count above 0. The delete at the end must close the catalogue again without a new
// connect.
TEST_F(StandIn, CatalogueCallsWorkOnlyWhileLoggedIn) {
  CatalogueFile catalogue(oneFileCatalogue);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "before connect";
  ASSERT_NE(WildcatServerConnect(nullptr), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "connected only";
  ASSERT_NE(WildcatServerCreateContext(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "no login yet";
  ASSERT_NE(LoginSystem(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 4) << "logged in";
  ASSERT_NE(WildcatServerDeleteContext(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "context deleted";
}

TEST_F(StandIn, RefusedLoginLeavesTheCatalogueClosed) {
  CatalogueFile catalogue(
      std::string(oneFileCatalogue).insert(1, "\"login\": false,"));
  ASSERT_NE(WildcatServerConnect(nullptr), 0);
  ASSERT_NE(WildcatServerCreateContext(), 0);
  ASSERT_EQ(LoginSystem(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0);
}

TEST_F(StandIn, FailedCallsLeaveRecordsUntouched) {
  CatalogueFile catalogue(oneFileCatalogue);
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  // Every record gets a fill of its own and a copy is kept, so a failed call that wrote even one
  // byte, zeros included, fails the memcmp at the end.
  std::memset(&rec, 0xAB, sizeof rec);
  std::memset(&full, 0xCD, sizeof full);
  std::memset(&area, 0xEF, sizeof area);
  const FileRec recBefore = rec;
  const FullFileRec fullBefore = full;
  const FileAreaRec areaBefore = area;
  uint32_t walk = 0;
  EXPECT_EQ(GetFirstFileRec(0, &rec, &walk), 0);
  EXPECT_EQ(GetFullFileRec(&rec, &full), 0);
  EXPECT_EQ(GetFileArea(3, &area), 0);
  ASSERT_TRUE(logIn());
  // Only area 3 is listed. 2 and 4 are its neighbours, -3 would match if the sign were lost, and
  // 2147483647 is the largest number an int32_t holds.
  for (int32_t unknown : {0, 2, 4, -3, 2147483647}) {
    EXPECT_EQ(GetFileArea(unknown, &area), 0) << unknown;
  }
  EXPECT_EQ(std::memcmp(&rec, &recBefore, sizeof rec), 0);
  EXPECT_EQ(std::memcmp(&full, &fullBefore, sizeof full), 0);
  EXPECT_EQ(std::memcmp(&area, &areaBefore, sizeof area), 0);
}

// ---- the walk --------------------------------------------------------------

// The file names of a walk; with `withFull`, each full record's result too.
std::vector<std::string> walkFileNames(
    bool withFull = false, std::vector<bool>* fullResults = nullptr) {
  std::vector<std::string> names;
  FileRec rec;
  FullFileRec full;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    names.push_back(bytesAt(rec.bytes, 332, fieldLength(rec.bytes, 332, 364)));
    if (withFull && fullResults)
      fullResults->push_back(GetFullFileRec(&rec, &full) != 0);
  }
  return names;
}

TEST_F(StandIn, WalkServesListedRecordsInOrderThenEnds) {
  CatalogueFile catalogue(
      "{\"files\": [{\"filename\": \"A.ZIP\", \"storedpath\": \"PA\"},"
      " {\"filename\": \"B.ZIP\", \"fullRecord\": false},"
      " {\"filename\": \"C.ZIP\", \"storedpath\": \"PC\"}]}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(GetTotalFiles(), 3u);

  FileRec rec;
  FullFileRec full;
  uint32_t walk = 99;
  EXPECT_EQ(GetFullFileRec(&rec, &full), 0) << "no walk yet";
  EXPECT_EQ(GetNextFileRec(0, &rec, &walk), 0) << "no walk yet";

  struct Step {
    const char* filename;
    bool full;
    const char* storedPath;
  };
  const Step steps[] = {
      {"A.ZIP", true, "PA"}, {"B.ZIP", false, ""}, {"C.ZIP", true, "PC"}};
  for (int pass = 0; pass < 2; ++pass) {  // a second walk starts over
    SCOPED_TRACE(pass);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      WcBool ok = i == 0 ? GetFirstFileRec(0, &rec, &walk)
                         : GetNextFileRec(0, &rec, &walk);
      ASSERT_NE(ok, 0);
      EXPECT_EQ(walk, i);
      EXPECT_EQ(bytesAt(rec.bytes, 332, 6),
                std::string(steps[i].filename) + '\0');
      std::memset(&full, 0x33, sizeof full);
      EXPECT_EQ(GetFullFileRec(&rec, &full) != 0, steps[i].full);
      if (steps[i].full) {
        EXPECT_EQ(bytesAt(full.bytes, 692, 3),
                  std::string(steps[i].storedPath) + '\0');
      } else {
        EXPECT_EQ(full.bytes[692], 0x33) << "untouched";
      }
    }
    EXPECT_EQ(GetNextFileRec(0, &rec, &walk), 0);
    EXPECT_EQ(GetNextFileRec(0, &rec, &walk), 0) << "stays over";
    EXPECT_EQ(GetFullFileRec(&rec, &full), 0) << "past the end";
  }
}

TEST_F(StandIn, EmptyCatalogueHasNoFirstRecord) {
  for (const char* json :
       {"{}", "{\"files\": []}", "{\"generate\": {\"count\": 0}}"}) {
    SCOPED_TRACE(json);
    CatalogueFile catalogue(json);
    ASSERT_TRUE(logIn());
    FileRec rec;
    uint32_t walk = 0;
    EXPECT_EQ(GetTotalFiles(), 0u);
    EXPECT_EQ(GetFirstFileRec(0, &rec, &walk), 0);
    EXPECT_EQ(GetNextFileRec(0, &rec, &walk), 0);
  }
}

TEST_F(StandIn, TotalFilesCountsServedRecordsUnlessGiven) {
  struct Case {
    std::string json;
    uint32_t total;
    size_t walked;
  };
  const std::string two =
      "\"files\": [{\"filename\": \"A\"}, {\"filename\": \"B\"}]";
  const std::vector<Case> cases = {
      {"{" + two + "}", 2, 2},
      {"{" + two + ", \"generate\": {\"count\": 5}}", 7, 7},
      {"{\"generate\": {\"count\": 5, \"first\": 1000}}", 5, 5},
      {"{" + two + ", \"totalFiles\": 0}", 0, 2},
      {"{" + two + ", \"totalFiles\": 4294967295}", 4294967295u, 2},
      {"{\"totalFiles\": 12}", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CatalogueFile catalogue(c.json);
    ASSERT_TRUE(logIn());
    EXPECT_EQ(GetTotalFiles(), c.total);
    EXPECT_EQ(walkFileNames().size(), c.walked);
  }
}

TEST_F(StandIn, FailAfterEndsTheWalkEarly) {
  struct Case {
    int next;
    size_t walked;
  };
  // "next" is how many GetNextFileRec calls succeed, and the first record comes on top: 0 gives 1
  // record, 3 gives 4. There are 2 + 3 = 5 records in all, so 4 and 9 both give 5.
  const std::vector<Case> cases = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {9, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    CatalogueFile catalogue(
        "{\"files\": [{\"filename\": \"A\"}, {\"filename\": \"B\"}],"
        " \"generate\": {\"count\": 3}, \"failAfter\": {\"next\": " +
        std::to_string(c.next) + "}}");
    ASSERT_TRUE(logIn());
    EXPECT_EQ(GetTotalFiles(), 5u) << "the count does not know of the fault";
    EXPECT_EQ(walkFileNames().size(), c.walked);
    EXPECT_EQ(walkFileNames().size(), c.walked) << "each walk anew";
  }
}

TEST_F(StandIn, ConnectReadsTheFileAnew) {
  CatalogueFile catalogue("{\"files\": [{\"filename\": \"OLD.ZIP\"}]}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(walkFileNames(), std::vector<std::string>{"OLD.ZIP"});
  catalogue.write(
      "{\"files\": [{\"filename\": \"NEW1.ZIP\"}, {\"filename\": "
      "\"NEW2.ZIP\"}]}");
  EXPECT_EQ(walkFileNames(), std::vector<std::string>{"OLD.ZIP"})
      << "read at connect only";
  ASSERT_TRUE(logIn());
  EXPECT_EQ(walkFileNames(),
            (std::vector<std::string>{"NEW1.ZIP", "NEW2.ZIP"}));
}

TEST_F(StandIn, WalkAllocatesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the DLL's allocations do not reach this program's counter";
#endif
  // 2 listed and 20000 generated records make the 20002 expected below. Area 2 is not listed, so
  // the walk also takes the failing path of GetFileArea.
  CatalogueFile catalogue(
      "{\"areas\": [{\"number\": 1, \"name\": \"Utilities\"}],"
      " \"files\": [{\"area\": 1, \"filename\": \"A.ZIP\"}, {\"area\": 2}],"
      " \"generate\": {\"count\": 20000}}");
  ASSERT_TRUE(logIn());
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  uint32_t walked = 0;
  // No gtest check stands between the two readings, since a check may allocate and would be
  // counted. Results are only noted in `walked` and tested afterwards.
  const unsigned long long before = allocationCount;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    ++walked;
    GetFullFileRec(&rec, &full);
    GetFileArea(readI32(rec.bytes, 4), &area);
    GetTotalFiles();
  }
  const unsigned long long after = allocationCount;
  // Without this check a walk that ended at once would pass, having allocated nothing because it
  // did nothing.
  EXPECT_EQ(walked, 20002u);
  EXPECT_EQ(after - before, 0u);
}

}  // namespace
}  // namespace standin_test
