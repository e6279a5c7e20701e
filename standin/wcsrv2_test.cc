// Tests of the stand-in client library through its nine calls, as the
// program makes them. Each test writes its catalogue to a temp file and
// points WILDCAT_CATALOGUE at it. Expected records are built here byte by
// byte at the offsets of the record layouts, written as plain numbers, so
// a wrong offset in the library or in wcfield shows up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wildcat/wcsrv2.h"

// Every heap allocation of the process is counted, so a test can check
// that the walk allocates nothing. On ELF systems the library's own calls
// of operator new resolve to these; a Windows DLL keeps its own, and there
// the count only covers the test itself.
static unsigned long long allocationCount = 0;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global allocator so that each allocation through it raises allocationCount. A
// request for zero bytes is turned into one byte, because malloc(0) may return null and that would
// be taken for exhausted memory. The counter is a plain integer, so its value is exact only while
// a single thread allocates.
void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must release with free, since the memory came from malloc. The sized form
// is replaced too because the compiler may choose it when it knows the size of the object.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// ---- environment and fixture files ----------------------------------------

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  // The final 1 makes setenv replace an existing value; with 0 a second catalogue in the same test
  // would leave the variable naming the first one.
  setenv(name, value.c_str(), 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
  // The Windows runtime has no separate call for removal: setting a variable to the empty string
  // deletes it.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Builds a name without creating the file, so the result also serves as a path that is known to be
// missing. The clock ticks tell one run from another, and the counter tells apart two calls that
// fall on the same tick.
std::filesystem::path tempPath() {
  static unsigned counter = 0;
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::filesystem::temp_directory_path() /
         ("wcsrv2_test_" + std::to_string(ticks) + "_" +
          std::to_string(++counter) + ".json");
}

// A catalogue file that lives for one test and is named by the variable.
class CatalogueFile {
 public:
  // The file is complete before the variable names it, and the variable stays set for as long as
  // the object lives. A test must therefore keep the object in scope until its last connect.
  explicit CatalogueFile(const std::string& json) : path_(tempPath()) {
    write(json);
    setEnv("WILDCAT_CATALOGUE", path_.string());
  }
  ~CatalogueFile() {
    std::error_code ignored;
    // The overload taking an error code does not throw when the file is gone or still held open,
    // which matters here because an exception leaving a destructor would end the whole test
    // program.
    std::filesystem::remove(path_, ignored);
    unsetEnv("WILDCAT_CATALOGUE");
  }
  // Replaces the whole content under the same path, so a test can change the catalogue without
  // touching the variable. The stream closes at the end of the method, which flushes the text
  // before the caller goes on to connect. Binary mode keeps line ends as they were given.
  void write(const std::string& json) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << json;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ConnectResult {
  WcBool result;
  std::string stderrText;
};

// Connects while standard error is diverted into a buffer. Each capture has to be ended before
// another can start, so the call is wrapped here and the text is handed back together with the
// result.
ConnectResult connectCapturing() {
  testing::internal::CaptureStderr();
  WcBool result = WildcatServerConnect(nullptr);
  return {result, testing::internal::GetCapturedStderr()};
}

// Connects, creates the context and logs in; true when all three succeed.
bool logIn() {
  // The && chain keeps the order the library demands and stops at the first refusal. As the chain
  // begins with a connect, calling this again in the same test drops the old session and reads the
  // catalogue once more.
  return WildcatServerConnect(nullptr) && WildcatServerCreateContext() &&
         LoginSystem();
}

// ---- JSON and bytes helpers ------------------------------------------------

// A JSON string literal for raw bytes: every byte outside printable ASCII,
// and the quote and backslash, as \u00XX, which the library reads back as
// that one byte.
std::string jsonText(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      // An escape is six characters and a terminating zero, seven in all, so eight bytes are
      // enough.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Two lower-case digits per byte, high half first: 0xC9 gives "c9". Records are compared in this
// form so that a mismatch prints as readable text, and the same form feeds the verbatim record
// keys of a catalogue.
std::string hexOf(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Takes the size from the array type, so a whole record is converted and no length can be
// mistyped. It does not accept a bare pointer; that needs the form with an explicit size.
template <size_t N>
std::string hexOf(const unsigned char (&bytes)[N]) {
  return hexOf(bytes, N);
}

// The length is given explicitly, so zero bytes inside the range are kept and compared like the
// others. Callers that want only the text pass the result of fieldLength as the size.
std::string bytesAt(const unsigned char* record, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(record) + offset, size);
}

// Writes the value low byte first whatever the byte order of the machine, so expected records do
// not depend on the host. For example uint32_t(-7) is stored as F9 FF FF FF.
void put32(unsigned char* r, size_t offset, uint32_t v) {
  for (int k = 0; k < 4; ++k) r[offset + k] = (unsigned char)(v >> (8 * k));
}

void put64(unsigned char* r, size_t offset, uint64_t v) {
  for (int k = 0; k < 8; ++k) r[offset + k] = (unsigned char)(v >> (8 * k));
}

// Copies the text without a terminator and without checking its room. The zeros after it must
// already be in the record, and the caller must keep the text within its field.
void putText(unsigned char* r, size_t offset, const std::string& text) {
  std::memcpy(r + offset, text.data(), text.size());
}

uint64_t get64(const unsigned char* r, size_t offset) {
  uint64_t v = 0;
  // Runs from the highest byte down, so each step moves the earlier bytes up by eight bits and
  // puts the next lower one beneath them. The shift binds tighter than the bitwise or, so no
  // parentheses are needed.
  for (int k = 7; k >= 0; --k) v = v << 8 | r[offset + k];
  return v;
}

// The calendar year of a FILETIME count (days since 1601-01-01, then the
// civil calendar), for checking generated dates.
int yearOf(uint64_t filetime) {
  // A FILETIME counts steps of 100 nanoseconds, ten million to the second. The count
  // 125000000000000001 is 12500000000 seconds, or 144675 whole days, which is 9901 days after
  // 1970-01-01.
  int64_t days = int64_t(filetime / 10000000ull / 86400ull);
  days -= 134774;  // 1601-01-01 .. 1970-01-01
  // Moves the origin to 1 March of year 0. With years starting in March the leap day is the last
  // day of its year, so it does not disturb the month arithmetic below. The 9901 days of the
  // example become 729369.
  days += 719468;
  // An era is 400 years, which have 146097 days in the Gregorian calendar. Division truncates
  // towards zero, so negative day counts are first lowered by 146096 to round down instead. The
  // example falls in era 4, on day 144981 of it.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // Removes the leap days before dividing by 365: one in four years, except centuries, except the
  // last day of the era. In the example (144981 - 99 + 3 - 0) / 365 gives year 396 of the era, so
  // y is 1996.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Turns the day of the March-based year into a month index with March as 0. Day 345 of the
  // example gives index 11, which the next line maps to February.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  // January and February close the March-based year but belong to the next calendar year, so one
  // is added for them. The example, February with y at 1996, returns 1997.
  return int(y + (m <= 2));
}

// Fixture that gives each test a known start: no catalogue variable and no session. The library
// keeps its session between calls within the process, so a test that left one open could change
// the outcome of the next.
class StandIn : public testing::Test {
 protected:
  // Removes a value inherited from the shell that started the tests, which would otherwise reach
  // tests that expect no catalogue.
  void SetUp() override { unsetEnv("WILDCAT_CATALOGUE"); }
  void TearDown() override {
    // Leave no session behind for the next test.
    unsetEnv("WILDCAT_CATALOGUE");
    // With the variable gone this connect fails, and a failed connect resets the session. It
    // therefore has to come after unsetEnv; with the variable still set it could open the
    // catalogue again.
    WildcatServerConnect(nullptr);
  }
};

// ---- connecting -------------------------------------------------------------

TEST_F(StandIn, NoCatalogueVariableMeansNoServer) {
  ConnectResult r = connectCapturing();
  EXPECT_EQ(r.result, 0);
  // An unset variable is an ordinary "no server" and stays silent, in contrast to a variable that
  // names something unusable, which the next tests expect to be reported.
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(WildcatServerCreateContext(), 0);
  EXPECT_EQ(LoginSystem(), 0);
}

TEST_F(StandIn, UnreadableCatalogueFailsWithOneLine) {
  struct Case {
    const char* name;
    std::string value;
    const char* fragment;
  };
  // The path is generated but nothing is written to it, so opening it must fail.
  const std::string missing = tempPath().string();
  const std::vector<Case> cases = {
      {"missing file", missing, "cannot open"},
      {"empty variable", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setEnv("WILDCAT_CATALOGUE", c.value);
#ifdef _WIN32
    if (c.value.empty()) continue;  // Windows removes an empty variable
#endif
    ConnectResult r = connectCapturing();
    EXPECT_EQ(r.result, 0);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // count of newlines below then makes sure that the message is exactly one line.
    EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.fragment), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1);
    EXPECT_EQ(WildcatServerCreateContext(), 0);
  }
}

// Each case is wrong in one respect, often by the smallest step past a limit: 77 characters for a
// room of 76, or 4294967296 for a 32-bit value. The fragment shows that the catalogue was refused
// for the intended reason and not for some other mistake in the JSON.
TEST_F(StandIn, InvalidCataloguesFailWithOneLine) {
  struct Case {
    const char* name;
    std::string json;
    const char* fragment;  // part of the message that says what is wrong
  };
  // Wraps the members of one file object into a whole catalogue, so a case states only the part
  // that is wrong.
  auto file = [](const std::string& members) {
    return "{\"files\": [{" + members + "}]}";
  };
  // Makes a file with one text key of the given length. The text is plain x characters, so the
  // length is the only thing to object to.
  auto text = [&](const char* key, size_t length) {
    return file(std::string("\"") + key + "\": " +
                jsonText(std::string(length, 'x')));
  };
  // Hex strings hold two digits per byte, hence 2 * 695 digits for a record one byte short. The
  // "not hex" case has 695 good bytes and then "zz": its length is right, so only the digits can
  // be the cause. The two Unicode cases past U+00FF in raw and astral form show that the check is
  // on the decoded code point, not on the spelling in the file.
  const std::vector<Case> cases = {
      {"bad JSON", "{\"files\": [", "not valid JSON"},
      {"trailing garbage", "{} x", "not valid JSON"},
      {"not an object", "[1, 2]", "must be a JSON object"},
      {"code point above FF", file("\"description\": \"\\u0100\""), "U+0100"},
      {"code point as raw UTF-8", file("\"filename\": \"\xE2\x82\xAC.ZIP\""),
       "U+20AC"},
      {"astral code point", file("\"uploader\": \"\\ud83d\\ude00\""), "U+1F600"},
      {"description too long", text("description", 77), "room of 76"},
      {"password too long", text("password", 37), "room of 36"},
      {"uploader too long", text("uploader", 85), "room of 84"},
      {"file name too long", text("filename", 365), "room of 364"},
      {"stored path too long", text("storedpath", 261), "room of 260"},
      {"area name too long",
       "{\"areas\": [{\"number\": 1, \"name\": " + jsonText(std::string(81, 'a')) +
           "}]}",
       "room of 80"},
      {"long description line too long",
       file("\"longdescription\": [\"a\", " + jsonText(std::string(81, 'b')) +
            "]"),
       "longdescription[1]"},
      {"sixteen long description lines",
       file("\"longdescription\": [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\","
            "\"9\",\"10\",\"11\",\"12\",\"13\",\"14\",\"15\",\"16\"]"),
       "at most 15"},
      {"long description not an array", file("\"longdescription\": \"x\""),
       "array"},
      {"fileRec one byte short",
       file("\"fileRec\": \"" + std::string(2 * 695, '0') + "\""), "695 bytes"},
      {"fileRec one byte long",
       file("\"fileRec\": \"" + std::string(2 * 697, '0') + "\""), "697 bytes"},
      {"fullFileRec wrong length",
       file("\"fullFileRec\": \"" + std::string(2 * 696, '0') + "\""),
       "the record has 2152"},
      {"fileRec odd digits",
       file("\"fileRec\": \"" + std::string(2 * 696 - 1, '0') + "\""), "odd"},
      {"fileRec not hex",
       file("\"fileRec\": \"" + std::string(2 * 695, '0') + "zz\""), "non-hex"},
      {"area raw wrong length",
       "{\"areas\": [{\"number\": 1, \"raw\": \"" + std::string(2 * 87, 'f') +
           "\"}]}",
       "87 bytes"},
      {"size above 32 bits", file("\"size\": 4294967296"), "outside"},
      {"negative size", file("\"size\": -1"), "outside"},
      {"area above int32", file("\"area\": 2147483648"), "outside"},
      {"cost below int32", file("\"cost\": -2147483649"), "outside"},
      {"negative FILETIME", file("\"filedatetime\": -1"), "unsigned 64-bit"},
      {"fractional FILETIME", file("\"lastaccesseddatetime\": 1.5"),
       "unsigned 64-bit"},
      {"flag above 32 bits", file("\"offline\": 4294967296"), "outside"},
      {"flag as text", file("\"freefile\": \"yes\""), "integer"},
      {"text as number", file("\"filename\": 7"), "string"},
      {"unknown top-level key", "{\"filez\": []}", "unknown key \"filez\""},
      {"unknown file key", file("\"filname\": \"A.ZIP\""),
       "unknown key \"filname\""},
      {"files not an array", "{\"files\": {}}", "array"},
      {"link result not boolean", "{\"login\": 1}", "true or false"},
      {"area without number", "{\"areas\": [{\"name\": \"Games\"}]}",
       "\"number\""},
      {"area listed twice",
       "{\"areas\": [{\"number\": 4, \"name\": \"A\"}, {\"number\": 4, "
       "\"name\": \"B\"}]}",
       "listed twice"},
      {"generate without count", "{\"generate\": {}}", "\"count\""},
      {"generate count negative", "{\"generate\": {\"count\": -3}}", "outside"},
      {"totalFiles above 32 bits", "{\"totalFiles\": 4294967296}", "outside"},
      {"failAfter unknown key", "{\"failAfter\": {\"full\": 1}}", "unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueFile catalogue(c.json);
    ConnectResult r = connectCapturing();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.fragment), std::string::npos) << r.stderrText;
    // The message has to name the file as well as the problem, since the user may have set the
    // variable long before.
    EXPECT_NE(r.stderrText.find(catalogue.path().string()), std::string::npos)
        << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1)
        << r.stderrText;
    // A refused catalogue must not leave a half-open session on which a context could be created.
    EXPECT_EQ(WildcatServerCreateContext(), 0);
  }
}

TEST_F(StandIn, LinkCallsGiveTheirConfiguredResults) {
  struct Case {
    std::string json;
    WcBool connect, context, login, remove;
  };
  // The expected values include knock-on failures. Without a context both login and delete fail,
  // though only createContext was set to false; a refused login leaves the context in place, so
  // delete still succeeds.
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
    // Both sides are reduced to true or false, because a WcBool counts as success for any nonzero
    // value and the tests do not demand a particular one.
    EXPECT_EQ(WildcatServerConnect(nullptr) != 0, c.connect != 0);
    EXPECT_EQ(WildcatServerCreateContext() != 0, c.context != 0);
    EXPECT_EQ(LoginSystem() != 0, c.login != 0);
    EXPECT_EQ(WildcatServerDeleteContext() != 0, c.remove != 0);
  }
}

TEST_F(StandIn, LinkCallsNeedTheStepBefore) {
  CatalogueFile catalogue("{}");
  // Opens a session first, so that the failing connect below has something to reset.
  WildcatServerConnect(nullptr);
  // Only the variable is removed; the catalogue object still owns its file, and the path is put
  // back further down for the second half of the test.
  unsetEnv("WILDCAT_CATALOGUE");
  ASSERT_EQ(WildcatServerConnect(nullptr), 0);  // resets the session
  EXPECT_EQ(LoginSystem(), 0);
  EXPECT_EQ(WildcatServerCreateContext(), 0);
  EXPECT_EQ(WildcatServerDeleteContext(), 0);
  setEnv("WILDCAT_CATALOGUE", catalogue.path().string());
  ASSERT_NE(WildcatServerConnect(nullptr), 0);
  EXPECT_EQ(LoginSystem(), 0);  // no context yet
  // Deleting needs a context just as login does. The same call is refused here and earlier after
  // the reset, so being connected is not enough.
  EXPECT_EQ(WildcatServerDeleteContext(), 0);
  EXPECT_NE(WildcatServerCreateContext(), 0);
  EXPECT_NE(LoginSystem(), 0);
}

// ---- the catalogue calls and the login ------------------------------------

const char* const oneFileCatalogue =
    "{\"areas\": [{\"number\": 3, \"name\": \"Games\"}],"
    " \"files\": [{\"area\": 3, \"filename\": \"DOOM.ZIP\"}]}";

// Runs every catalogue call once; returns how many of them succeeded.
int catalogueCallsThatWork() {
  // GetFullFileRec comes after GetFirstFileRec because it needs a walk standing on a record. Area
  // 3 is the one listed in oneFileCatalogue. With that catalogue the result is 4 when the calls
  // are open and 0 when they are closed, so a value between would show a call that checks the
  // session differently.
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

TEST_F(StandIn, CatalogueCallsWorkOnlyWhileLoggedIn) {
  CatalogueFile catalogue(oneFileCatalogue);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "before connect";
  ASSERT_NE(WildcatServerConnect(nullptr), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "connected only";
  ASSERT_NE(WildcatServerCreateContext(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "no login yet";
  ASSERT_NE(LoginSystem(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 4) << "logged in";
  // By now the calls have worked and a walk has been started; deleting the context must close
  // both.
  ASSERT_NE(WildcatServerDeleteContext(), 0);
  EXPECT_EQ(catalogueCallsThatWork(), 0) << "context deleted";
}

TEST_F(StandIn, RefusedLoginLeavesTheCatalogueClosed) {
  // Position 1 is just behind the opening brace, so the text becomes {"login": false,"areas": ...
  // and the rest of the catalogue stays as it was.
  CatalogueFile catalogue(std::string(oneFileCatalogue).insert(1, "\"login\": false,"));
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
  // Each record gets its own fill value, so a stray write shows up and can be told from the
  // contents of the other records. The copies are taken before the first call and compared
  // bytewise after the last.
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
  // Tries both neighbours of the listed area 3, then zero, a negative number and the largest
  // int32, to catch a lookup that picks the nearest entry or uses the number as an index.
  for (int32_t unknown : {0, 2, 4, -3, 2147483647}) {
    EXPECT_EQ(GetFileArea(unknown, &area), 0) << unknown;
  }
  EXPECT_EQ(std::memcmp(&rec, &recBefore, sizeof rec), 0);
  EXPECT_EQ(std::memcmp(&full, &fullBefore, sizeof full), 0);
  EXPECT_EQ(std::memcmp(&area, &areaBefore, sizeof area), 0);
}

// ---- records byte for byte -------------------------------------------------

TEST_F(StandIn, EveryKeyLandsAtItsOffset) {
  const std::string description = "Doom v1.9 \x82 ";  // CP437, trailing blank
  const std::string password = "SECRET";
  const std::string uploader = "Pat O'Brien";
  const std::string filename = "DOOM19S.ZIP";
  const std::string storedPath = "C:\\WILDCAT\\FILES\\GAMES\\";
  const std::string line0 = "\xC9\xCD\xCD DOOM \xCD\xCD\xBB";
  const std::string line2 = "id Software's classic";
  const std::string areaName = "Games \xC4 Action";
  // Sets the keys of one file together, each with a value that can be recognised. The eight flags
  // get 1 to 8, so two swapped flags would be noticed, which would not happen if they were all 1.
  const std::string json =
      "{\"areas\": [{\"number\": -7, \"name\": " + jsonText(areaName) + "}],"
      " \"files\": [{"
      "\"area\": -7, \"filename\": " + jsonText(filename) +
      ", \"description\": " + jsonText(description) +
      ", \"password\": " + jsonText(password) +
      ", \"size\": 2393000,"
      " \"filedatetime\": 125000000000000001,"
      " \"lastaccesseddatetime\": 18446744073709551614,"
      " \"neveroverwrite\": 1, \"neverdelete\": 2, \"freefile\": 3,"
      " \"copybeforedownload\": 4, \"offline\": 5, \"failedscan\": 6,"
      " \"freetime\": 7, \"haslongdescription\": 8,"
      " \"downloads\": 1234, \"cost\": -25,"
      " \"uploader\": " + jsonText(uploader) +
      ", \"privateid\": 4242, \"storedpath\": " + jsonText(storedPath) +
      ", \"longdescription\": [" + jsonText(line0) + ", \"\", " +
      jsonText(line2) + "]}]}";
  CatalogueFile catalogue(json);
  ASSERT_TRUE(logIn());

  FileRec expected{};
  put32(expected.bytes, 4, uint32_t(-7));
  putText(expected.bytes, 24, description);
  putText(expected.bytes, 100, password);
  put32(expected.bytes, 136, 2393000);
  put64(expected.bytes, 140, 125000000000000001ull);
  // This value is two below 2^64 and does not fit a signed 64-bit integer, so the number has to be
  // read as unsigned all the way.
  put64(expected.bytes, 148, 18446744073709551614ull);
  // The first seven flags lie next to each other from offset 156 to 180 and hold 1 to 7. The
  // eighth, haslongdescription, is apart from them at 284 and is set separately.
  for (uint32_t k = 0; k < 7; ++k) put32(expected.bytes, 156 + 4 * k, k + 1);
  put32(expected.bytes, 184, 1234);
  put32(expected.bytes, 188, uint32_t(-25));
  putText(expected.bytes, 196, uploader);
  put32(expected.bytes, 284, 8);
  putText(expected.bytes, 332, filename);

  FullFileRec expectedFull{};
  put32(expectedFull.bytes, 296, 4242);
  putText(expectedFull.bytes, 692, storedPath);
  putText(expectedFull.bytes, 952, line0);
  // Long description lines have fixed slots of 80 bytes. The empty second line keeps its slot, so
  // the third line starts at 952 + 160 = 1112 and not directly after the first.
  putText(expectedFull.bytes, 952 + 2 * 80, line2);

  // The area number, -7, is expected nowhere in this record: it serves for the lookup, and only
  // the name is stored.
  FileAreaRec expectedArea{};
  putText(expectedArea.bytes, 8, areaName);

  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  // Filled with a nonzero value so that the zeros in the expected records prove the library wrote
  // the whole record, not just the fields that were given.
  std::memset(&rec, 0x55, sizeof rec);
  std::memset(&full, 0x55, sizeof full);
  std::memset(&area, 0x55, sizeof area);
  uint32_t walk = 0;
  ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
  ASSERT_NE(GetFullFileRec(&rec, &full), 0);
  // Looks the area up by the number found in the file record, as a program would, so a wrong area
  // offset fails here as well.
  ASSERT_NE(GetFileArea(readI32(rec.bytes, wcfield::fileArea), &area), 0);
  EXPECT_EQ(hexOf(rec.bytes), hexOf(expected.bytes));
  EXPECT_EQ(hexOf(full.bytes), hexOf(expectedFull.bytes));
  EXPECT_EQ(hexOf(area.bytes), hexOf(expectedArea.bytes));

  // The header's readers agree with the literal offsets.
  EXPECT_EQ(readI32(rec.bytes, wcfield::fileArea), -7);
  EXPECT_EQ(readU32(rec.bytes, wcfield::fileSize), 2393000u);
  EXPECT_EQ(readI32(rec.bytes, wcfield::fileCost), -25);
  EXPECT_EQ(readI32(full.bytes, wcfield::fullPrivateId), 4242);
  EXPECT_EQ(bytesAt(rec.bytes, wcfield::fileName,
                    fieldLength(rec.bytes, wcfield::fileName, wcfield::fileNameRoom)),
            filename);
}

TEST_F(StandIn, TextsAreBytesFillingTheirRooms) {
  struct Case {
    const char* key;
    size_t offset;
    size_t room;
    bool inFull;
    std::string bytes;
  };
  // The cases cover a zero byte inside a text, bytes from the upper half, an empty text, and texts
  // that fill their room to the last byte. Those last ones leave no space for a terminator, so
  // readers must bound the length by the room.
  const std::vector<Case> cases = {
      {"description", 24, 76, false, std::string("a\0b", 3)},
      {"description", 24, 76, false, std::string(76, 'D')},
      {"description", 24, 76, false, "caf\xE9 \xFF\x01\x7F"},
      {"password", 100, 36, false, std::string(36, 'P')},
      {"uploader", 196, 84, false, std::string(84, '\xC4')},
      {"filename", 332, 364, false, std::string(364, 'F')},
      {"filename", 332, 364, false, "IT'S.ZIP"},
      {"storedpath", 692, 260, true, std::string(260, '\\')},
      {"storedpath", 692, 260, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.bytes.size()));
    CatalogueFile catalogue(std::string("{\"files\": [{\"") + c.key +
                            "\": " + jsonText(c.bytes) + "}]}");
    ASSERT_TRUE(logIn());
    FileRec rec;
    FullFileRec full;
    uint32_t walk = 0;
    ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
    ASSERT_NE(GetFullFileRec(&rec, &full), 0);
    const unsigned char* record = c.inFull ? full.bytes : rec.bytes;
    // The expected field is the text followed by zeros up to the full room. Comparing the whole
    // room also catches leftovers behind a short text.
    std::string room(c.room, '\0');
    room.replace(0, c.bytes.size(), c.bytes);
    EXPECT_EQ(bytesAt(record, c.offset, c.room), room);
  }
}

TEST_F(StandIn, LongDescriptionLinesTakeTheirPlaces) {
  struct Case {
    std::vector<std::string> lines;
  };
  // The 80-character line fills its slot and runs straight into the next with no zero between
  // them. Fifteen lines, the most allowed, use the 15 * 80 = 1200 bytes completely.
  const std::vector<Case> cases = {
      {{}},
      {{"only line"}},
      {{"", "", "third"}},
      {{std::string(80, 'x'), "runs on"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
        "14", std::string(80, '\xB0')}},
      {{std::string("ab\0cd", 5)}},
  };
  for (const Case& c : cases) {
    std::string json = "{\"files\": [{\"longdescription\": [";
    for (size_t k = 0; k < c.lines.size(); ++k)
      json += (k ? ", " : "") + jsonText(c.lines[k]);
    json += "]}]}";
    SCOPED_TRACE(json);
    CatalogueFile catalogue(json);
    ASSERT_TRUE(logIn());
    FileRec rec;
    FullFileRec full;
    std::memset(&full, 0x77, sizeof full);
    uint32_t walk = 0;
    ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
    ASSERT_NE(GetFullFileRec(&rec, &full), 0);
    std::string expected(1200, '\0');
    // Line k belongs at 80 * k, so two leading empty lines put "third" at 160. Replacing exactly
    // as many characters as the line has keeps the expected string at 1200 bytes.
    for (size_t k = 0; k < c.lines.size(); ++k)
      expected.replace(80 * k, c.lines[k].size(), c.lines[k]);
    EXPECT_EQ(bytesAt(full.bytes, 952, 1200), expected);
    // No other key was given, so what lies before the lines must have been cleared of the 0x77
    // fill.
    EXPECT_EQ(bytesAt(full.bytes, 0, 952), std::string(952, '\0'));
  }
}

TEST_F(StandIn, NumbersKeepTheirBitPatterns) {
  struct Case {
    const char* key;
    const char* value;
    size_t offset;
    uint64_t expected;
    int width;  // 4 or 8 bytes
  };
  // The value is pasted into the JSON as it stands, so a case can use true, false or numbers
  // beyond the int32 range. Flags take the signed and the unsigned range, and both -1 and
  // 4294967295 end up as FF FF FF FF.
  const std::vector<Case> cases = {
      {"neveroverwrite", "-1", 156, 0xFFFFFFFFu, 4},
      {"neverdelete", "4294967295", 160, 0xFFFFFFFFu, 4},
      {"freefile", "true", 164, 1, 4},
      {"copybeforedownload", "false", 168, 0, 4},
      {"offline", "-2147483648", 172, 0x80000000u, 4},
      {"failedscan", "256", 176, 256, 4},
      {"freetime", "2", 180, 2, 4},
      {"haslongdescription", "-5", 284, 0xFFFFFFFBu, 4},
      {"size", "4294967295", 136, 0xFFFFFFFFu, 4},
      {"area", "0", 4, 0, 4},
      {"area", "-2147483648", 4, 0x80000000u, 4},
      {"downloads", "2147483647", 184, 0x7FFFFFFFu, 4},
      {"cost", "-1", 188, 0xFFFFFFFFu, 4},
      {"filedatetime", "18446744073709551615", 140, 0xFFFFFFFFFFFFFFFFull, 8},
      {"filedatetime", "9223372036854775808", 140, 0x8000000000000000ull, 8},
      {"lastaccesseddatetime", "0", 148, 0, 8},
      {"lastaccesseddatetime", "132539328000000000", 148, 132539328000000000ull,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    CatalogueFile catalogue(std::string("{\"files\": [{\"") + c.key + "\": " +
                            c.value + "}]}");
    ASSERT_TRUE(logIn());
    FileRec rec;
    uint32_t walk = 0;
    ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
    // The 32-bit value is widened without its sign, so -1 is compared as 0xFFFFFFFF and not as a
    // 64-bit run of ones.
    uint64_t got = c.width == 8 ? get64(rec.bytes, c.offset)
                                : readU32(rec.bytes, c.offset);
    EXPECT_EQ(got, c.expected);
    // Nothing else of the record is written.
    FileRec only{};
    // Copies just the tested field into a zeroed record. If that equals the served record, the
    // bytes outside the field are all zero.
    std::memcpy(only.bytes + c.offset, rec.bytes + c.offset, c.width);
    EXPECT_EQ(hexOf(rec.bytes), hexOf(only.bytes));
  }
}

TEST_F(StandIn, PrivateIdTakesASigned32BitValue) {
  // The smallest int32 is written as a subtraction because 2147483648 does not fit an int: its
  // negation would have a wider type, and the list could no longer be deduced from equal types.
  for (int32_t value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
    CatalogueFile catalogue("{\"files\": [{\"privateid\": " +
                            std::to_string(value) + "}]}");
    ASSERT_TRUE(logIn());
    FileRec rec;
    FullFileRec full;
    uint32_t walk = 0;
    ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
    ASSERT_NE(GetFullFileRec(&rec, &full), 0);
    EXPECT_EQ(readI32(full.bytes, 296), value);
  }
}

TEST_F(StandIn, VerbatimRecordsArePassedOnUnchanged) {
  FileRec rawRec;
  FullFileRec rawFull;
  FileAreaRec rawArea;
  // Odd multipliers make neighbouring bytes differ and run through all 256 values, so a shifted,
  // dropped or altered byte shows up whatever its value.
  for (size_t i = 0; i < sizeof rawRec; ++i) rawRec.bytes[i] = (unsigned char)(i * 7 + 1);
  for (size_t i = 0; i < sizeof rawFull; ++i) rawFull.bytes[i] = (unsigned char)(i * 13 + 5);
  for (size_t i = 0; i < sizeof rawArea; ++i) rawArea.bytes[i] = (unsigned char)(255 - i);
  put32(rawRec.bytes, 4, 9);  // the area the program will ask for
  // Upper-case digits and line breaks between them are accepted too.
  std::string fullHex = hexOf(rawFull.bytes);
  for (char& ch : fullHex) ch = char(std::toupper((unsigned char)ch));
  // Position 100 is even, so the break falls after the 50th byte and not between the two digits of
  // one. The JSON parser turns the escape into a real newline before the hex is read.
  fullHex.insert(100, "\\n  ");
  CatalogueFile catalogue(
      "{\"areas\": [{\"number\": 9, \"raw\": \"" + hexOf(rawArea.bytes) +
      "\"}], \"files\": [{\"fileRec\": \"" + hexOf(rawRec.bytes) +
      "\", \"fullFileRec\": \"" + fullHex +
      "\"}, {\"fileRec\": \"" + hexOf(rawRec.bytes) +
      "\", \"filename\": \"OVER.ZIP\", \"storedpath\": \"D:\\\\\"}]}");
  ASSERT_TRUE(logIn());
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  ASSERT_NE(GetFirstFileRec(0, &rec, &walk), 0);
  ASSERT_NE(GetFullFileRec(&rec, &full), 0);
  ASSERT_NE(GetFileArea(9, &area), 0);
  EXPECT_EQ(hexOf(rec.bytes), hexOf(rawRec.bytes));
  EXPECT_EQ(hexOf(full.bytes), hexOf(rawFull.bytes));
  EXPECT_EQ(hexOf(area.bytes), hexOf(rawArea.bytes));

  // Keys beside verbatim bytes are written over them, room and all.
  ASSERT_NE(GetNextFileRec(0, &rec, &walk), 0);
  ASSERT_NE(GetFullFileRec(&rec, &full), 0);
  FileRec expected = rawRec;
  // The key clears its whole room before writing: "OVER.ZIP" takes 8 of the 364 bytes, and the
  // other 356 must be zero instead of showing the raw bytes beneath.
  std::memset(expected.bytes + 332, 0, 364);
  putText(expected.bytes, 332, "OVER.ZIP");
  EXPECT_EQ(hexOf(rec.bytes), hexOf(expected.bytes));
  // The second entry gives no fullFileRec, so its full record starts from zeros and holds only the
  // stored path.
  FullFileRec expectedFull{};
  putText(expectedFull.bytes, 692, "D:\\");
  EXPECT_EQ(hexOf(full.bytes), hexOf(expectedFull.bytes));
}

TEST_F(StandIn, AreaNameAndRawBytesCombine) {
  FileAreaRec raw;
  std::memset(&raw, 0x5A, sizeof raw);
  CatalogueFile catalogue("{\"areas\": [{\"number\": 1, \"raw\": \"" +
                          hexOf(raw.bytes) + "\", \"name\": \"Utilities\"}]}");
  ASSERT_TRUE(logIn());
  FileAreaRec area;
  ASSERT_NE(GetFileArea(1, &area), 0);
  FileAreaRec expected = raw;
  // Only the 80 bytes of the name change; the bytes before offset 8 must keep the raw value 0x5A.
  std::memset(expected.bytes + 8, 0, 80);
  putText(expected.bytes, 8, "Utilities");
  EXPECT_EQ(hexOf(area.bytes), hexOf(expected.bytes));
}

// ---- the walk ---------------------------------------------------------------

std::vector<std::string> walkFileNames(bool withFull = false,
                                       std::vector<bool>* fullResults = nullptr) {
  // Starts a new walk with each call, so it also moves the library's current record. The loop ends
  // with the first call that returns 0, which may be GetFirstFileRec itself when there are no
  // records.
  std::vector<std::string> names;
  FileRec rec;
  FullFileRec full;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    names.push_back(bytesAt(rec.bytes, 332, fieldLength(rec.bytes, 332, 364)));
    if (withFull && fullResults) fullResults->push_back(GetFullFileRec(&rec, &full) != 0);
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
  // Starts at a value the walk would not produce here, so the check for 0 after the first call
  // proves that GetFirstFileRec sets it.
  uint32_t walk = 99;
  EXPECT_EQ(GetFullFileRec(&rec, &full), 0) << "no walk yet";
  EXPECT_EQ(GetNextFileRec(0, &rec, &walk), 0) << "no walk yet";

  struct Step {
    const char* filename;
    bool full;
    const char* storedPath;
  };
  const Step steps[] = {{"A.ZIP", true, "PA"}, {"B.ZIP", false, ""}, {"C.ZIP", true, "PC"}};
  for (int pass = 0; pass < 2; ++pass) {  // a second walk starts over
    SCOPED_TRACE(pass);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      WcBool ok = i == 0 ? GetFirstFileRec(0, &rec, &walk)
                         : GetNextFileRec(0, &rec, &walk);
      ASSERT_NE(ok, 0);
      // The walk value is the position of the record just served: 0, 1, 2 for the three files.
      EXPECT_EQ(walk, i);
      // Six bytes are the five of the name and the zero behind it, so a longer name left over from
      // another record would not match.
      EXPECT_EQ(bytesAt(rec.bytes, 332, 6), std::string(steps[i].filename) + '\0');
      // Refilled at each step, because B.ZIP has no full record and the failed call must leave the
      // buffer alone. Without this the bytes of A.ZIP would still be there.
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
    // rec still holds C.ZIP, yet the call fails: the full record depends on where the walk stands,
    // and the walk is over.
    EXPECT_EQ(GetFullFileRec(&rec, &full), 0) << "past the end";
  }
}

TEST_F(StandIn, EmptyCatalogueHasNoFirstRecord) {
  for (const char* json : {"{}", "{\"files\": []}", "{\"generate\": {\"count\": 0}}"}) {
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
  const std::string two = "\"files\": [{\"filename\": \"A\"}, {\"filename\": \"B\"}]";
  // The total is the listed files plus the generated ones, 2 + 5 = 7; "first" only picks which
  // generated records are served. A given totalFiles changes the reported number alone, so it may
  // disagree with the walk in either direction.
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
  // "next" is the number of GetNextFileRec calls that succeed, and the first record comes on top:
  // 3 gives 4 records. A limit beyond the end has no effect, so 9 still gives the 5 records there
  // are.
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
    // The allowance is counted per walk. If it ran on across walks, this second one would end
    // sooner than the first.
    EXPECT_EQ(walkFileNames().size(), c.walked) << "each walk anew";
  }
}

TEST_F(StandIn, ConnectReadsTheFileAnew) {
  CatalogueFile catalogue("{\"files\": [{\"filename\": \"OLD.ZIP\"}]}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(walkFileNames(), std::vector<std::string>{"OLD.ZIP"});
  catalogue.write("{\"files\": [{\"filename\": \"NEW1.ZIP\"}, {\"filename\": \"NEW2.ZIP\"}]}");
  // The file on disk has already changed, but the session goes on serving what it loaded, and a
  // new walk does not reread it.
  EXPECT_EQ(walkFileNames(), std::vector<std::string>{"OLD.ZIP"}) << "read at connect only";
  ASSERT_TRUE(logIn());
  EXPECT_EQ(walkFileNames(), (std::vector<std::string>{"NEW1.ZIP", "NEW2.ZIP"}));
}

// ---- generated records ------------------------------------------------------

struct Walked {
  std::vector<std::string> recs;   // FileRec bytes
  std::vector<std::string> fulls;  // FullFileRec bytes
  std::vector<std::string> areaNames;
};

// Collects each record with its full record and the name of its area. The full record is fetched
// before moving on, because it is served only for the current position. A missing one is recorded
// as a non-fatal failure, since a fatal assertion cannot be used in a function that returns a
// value.
Walked walkAll() {
  Walked w;
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    w.recs.push_back(bytesAt(rec.bytes, 0, sizeof rec));
    std::memset(&full, 0x99, sizeof full);
    EXPECT_NE(GetFullFileRec(&rec, &full), 0);
    w.fulls.push_back(bytesAt(full.bytes, 0, sizeof full));
    // The result of the area lookup is not checked. The record is zeroed first, so an area that is
    // not served leaves an empty name, which the caller can test for.
    std::memset(&area, 0, sizeof area);
    GetFileArea(readI32(rec.bytes, 4), &area);
    w.areaNames.push_back(bytesAt(area.bytes, 8, fieldLength(area.bytes, 8, 80)));
  }
  return w;
}

TEST_F(StandIn, GeneratedRecordsAreDeterministic) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 3000}}");
  ASSERT_TRUE(logIn());
  Walked first = walkAll();
  ASSERT_EQ(first.recs.size(), 3000u);
  ASSERT_TRUE(logIn());
  Walked second = walkAll();
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary records.
  EXPECT_TRUE(first.recs == second.recs);
  EXPECT_TRUE(first.fulls == second.fulls);
  EXPECT_TRUE(first.areaNames == second.areaNames);
  // Not all alike: neighbours differ.
  for (size_t i = 1; i < first.recs.size(); ++i)
    ASSERT_NE(first.recs[i], first.recs[i - 1]) << i;
}

TEST_F(StandIn, GeneratedRecordDependsOnlyOnItsIndex) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 400}}");
  ASSERT_TRUE(logIn());
  Walked whole = walkAll();
  struct Case {
    int listed;
    int first;
    int count;
  };
  // The cases cover the full range, a tail, the last record alone and a piece from the middle.
  // Some put listed files in front, to show that these shift the position in the walk but not the
  // content of the generated records.
  for (Case c : {Case{0, 0, 400}, Case{0, 150, 250}, Case{2, 399, 1}, Case{1, 37, 100}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    std::string files = "[";
    for (int k = 0; k < c.listed; ++k) files += std::string(k ? "," : "") + "{\"filename\": \"L\"}";
    files += "]";
    catalogue.write("{\"files\": " + files + ", \"generate\": {\"count\": " +
                    std::to_string(c.count) + ", \"first\": " +
                    std::to_string(c.first) + "}}");
    ASSERT_TRUE(logIn());
    Walked part = walkAll();
    ASSERT_EQ(part.recs.size(), size_t(c.listed + c.count));
    for (int j = 0; j < c.count; ++j) {
      // Listed files come first in the walk, so generated record j is at listed + j and must equal
      // record first + j of the full run. For Case{2, 399, 1} that is position 2 against record
      // 399.
      ASSERT_EQ(part.recs[c.listed + j], whole.recs[c.first + j]) << j;
      ASSERT_EQ(part.fulls[c.listed + j], whole.fulls[c.first + j]) << j;
    }
  }
}

TEST_F(StandIn, GeneratedAreasAreServed) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 1}}");
  ASSERT_TRUE(logIn());
  std::set<std::string> names;
  for (int32_t n = 1; n <= 20; ++n) {
    FileAreaRec area;
    // The 0xFF fill makes the zero checks below meaningful: the bytes before the name and the rest
    // of its room must really have been written.
    std::memset(&area, 0xFF, sizeof area);
    ASSERT_NE(GetFileArea(n, &area), 0) << n;
    size_t length = fieldLength(area.bytes, 8, 80);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, 80u);
    EXPECT_EQ(bytesAt(area.bytes, 0, 8), std::string(8, '\0'));
    EXPECT_EQ(bytesAt(area.bytes, 8 + length, 80 - length),
              std::string(80 - length, '\0'));
    names.insert(bytesAt(area.bytes, 8, length));
  }
  EXPECT_EQ(names.size(), 20u) << "distinct names";
  FileAreaRec area;
  // The numbers just outside 1 to 20 fail, so the generated areas have exact bounds.
  for (int32_t n : {0, 21, -1, 1000}) EXPECT_EQ(GetFileArea(n, &area), 0) << n;
}

TEST_F(StandIn, ListedAreasReplaceTheGeneratedOnes) {
  CatalogueFile catalogue(
      "{\"generate\": {\"count\": 1}, \"areas\": [{\"number\": 3, \"name\": \"Mine\"}]}");
  ASSERT_TRUE(logIn());
  FileAreaRec area;
  // One listed area is enough to switch off the generated set. Area 1 would be served by
  // "generate" alone, but here only area 3 exists.
  EXPECT_EQ(GetFileArea(1, &area), 0);
  ASSERT_NE(GetFileArea(3, &area), 0);
  // The explicit length 5 keeps the closing zero in the expected string, so a generated name that
  // starts with the same letters would not pass.
  EXPECT_EQ(bytesAt(area.bytes, 8, 5), std::string("Mine\0", 5));
  catalogue.write("{\"files\": [{\"area\": 1}]}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(GetFileArea(1, &area), 0) << "no generate, no areas";
}

TEST_F(StandIn, GeneratedRecordsHaveDistinctNamesInTheirAreas) {
  const uint32_t count = 200000;
  CatalogueFile catalogue("{\"generate\": {\"count\": " + std::to_string(count) + "}}");
  ASSERT_TRUE(logIn());
  ASSERT_EQ(GetTotalFiles(), count);
  // Uniqueness is checked on area and name together, because the same file name may occur in
  // different areas. The plain set of names beside it is used to show that this really happens.
  std::set<std::pair<int32_t, std::string>> pairs;
  std::set<std::string> names;
  FileRec rec;
  FileAreaRec area;
  uint32_t walk = 0;
  uint32_t walked = 0;
  // The count is raised in the loop step, after the move to the next record, so it counts records
  // whose checks have finished.
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk), ++walked) {
    int32_t number = readI32(rec.bytes, 4);
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 20);
    ASSERT_NE(GetFileArea(number, &area), 0);
    size_t length = fieldLength(rec.bytes, 332, 364);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 364u);
    std::string name = bytesAt(rec.bytes, 332, length);
    // emplace reports false when the pair is already present, so the test stops at the first
    // repeated name and says which it was.
    ASSERT_TRUE(pairs.emplace(number, name).second) << name << " in " << number;
    names.insert(name);
  }
  EXPECT_EQ(walked, count);
  EXPECT_LT(names.size(), pairs.size()) << "some names recur in other areas";
}

TEST_F(StandIn, GeneratedTextsLookLikeABulletinBoard) {
  const int count = 30000;
  CatalogueFile catalogue("{\"generate\": {\"count\": " + std::to_string(count) + "}}");
  ASSERT_TRUE(logIn());
  // The counters add up true conditions as ones. They are judged after the walk as shares of all
  // records, while rules that each single record must keep are asserted inside the loop.
  int quoted = 0, trailing = 0, longDescribed = 0, highBytes = 0,
      quotedNames = 0, withPassword = 0, freeFiles = 0, downloaded = 0;
  std::set<uint32_t> sizes;
  FileRec rec;
  FullFileRec full;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    ASSERT_NE(GetFullFileRec(&rec, &full), 0);
    // Every text ends inside its room.
    for (auto [offset, room] : {std::pair<size_t, size_t>{24, 76}, {100, 36},
                                {196, 84}, {332, 364}})
      ASSERT_LT(fieldLength(rec.bytes, offset, room), room) << offset;
    ASSERT_LT(fieldLength(full.bytes, 692, 260), 260u);
    std::string description = bytesAt(rec.bytes, 24, fieldLength(rec.bytes, 24, 76));
    // Must come before the test for a trailing blank, since back() on an empty string is
    // undefined.
    ASSERT_FALSE(description.empty());
    quoted += description.find('\'') != std::string::npos;
    trailing += description.back() == ' ';
    std::string name = bytesAt(rec.bytes, 332, fieldLength(rec.bytes, 332, 364));
    quotedNames += name.find('\'') != std::string::npos;
    withPassword += rec.bytes[100] != 0;
    freeFiles += readU32(rec.bytes, 164) != 0;
    downloaded += readI32(rec.bytes, 184) > 0;
    sizes.insert(readU32(rec.bytes, 136));

    std::string lines = bytesAt(full.bytes, 952, 1200);
    bool hasLines = lines != std::string(1200, '\0');
    ASSERT_EQ(readU32(rec.bytes, 284) != 0, hasLines) << "flag agrees with lines";
    longDescribed += hasLines;
    if (hasLines) {
      // The first byte of the second and third slot, offsets 1032 and 1112, must be nonzero, so a
      // generated long description has at least three lines and does not begin with gaps.
      ASSERT_NE(full.bytes[952 + 80], 0) << "at least two lines";
      ASSERT_NE(full.bytes[952 + 160], 0) << "at least three lines";
    }
    for (unsigned char c : lines) highBytes += c >= 0x80;
    std::string path = bytesAt(full.bytes, 692, fieldLength(full.bytes, 692, 260));
    ASSERT_EQ(path.rfind("C:\\WILDCAT\\FILES\\", 0), 0u) << path;
    ASSERT_EQ(path.back(), '\\');

    uint64_t fileTime = get64(rec.bytes, 140);
    uint64_t accessTime = get64(rec.bytes, 148);
    ASSERT_GE(yearOf(fileTime), 1990);
    ASSERT_LE(yearOf(fileTime), 2023);
    // The two times are compared as raw counts, so a file is not last accessed before its own
    // date, even within the same day.
    ASSERT_GE(accessTime, fileTime);
    ASSERT_LE(yearOf(accessTime), 2023);
  }
  auto fraction = [&](int n) { return double(n) / count; };
  // The bounds are wide bands around the intended mix: 0.12 of 30000 records is 3600. As generated
  // records are the same on each run, the result changes only when the generator does.
  EXPECT_GT(fraction(quoted), 0.12);
  EXPECT_LT(fraction(quoted), 0.35);
  EXPECT_GT(fraction(trailing), 0.08);
  EXPECT_LT(fraction(trailing), 0.25);
  EXPECT_GT(fraction(longDescribed), 0.25);
  EXPECT_LT(fraction(longDescribed), 0.42);
  EXPECT_GT(quotedNames, 0);
  EXPECT_GT(withPassword, 0);
  EXPECT_GT(freeFiles, 0);
  EXPECT_GT(fraction(downloaded), 0.5);
  EXPECT_GT(highBytes, 0) << "CP437 bytes in long descriptions";
  EXPECT_GT(sizes.size(), size_t(count / 2)) << "sizes vary";
}

#ifdef WCSRV2_DEMO_CATALOGUE
// The bundled demo catalogue stays loadable and self-consistent: every
// record has its full record and an area that is served, and no file
// name repeats within an area.
TEST_F(StandIn, DemoCatalogueIsServedWhole) {
  // Sets the variable directly instead of using CatalogueFile, whose destructor would delete the
  // bundled file. The fixture's TearDown removes the variable.
  setEnv("WILDCAT_CATALOGUE", WCSRV2_DEMO_CATALOGUE);
  ConnectResult r = connectCapturing();
  ASSERT_NE(r.result, 0) << r.stderrText;
  ASSERT_NE(WildcatServerCreateContext(), 0);
  ASSERT_NE(LoginSystem(), 0);
  Walked w = walkAll();
  // Holds only while the demo catalogue does not give a totalFiles that differs from its records.
  EXPECT_EQ(GetTotalFiles(), w.recs.size());
  EXPECT_GE(w.recs.size(), 30u);
  std::set<std::pair<int32_t, std::string>> pairs;
  std::set<int32_t> areas;
  int withLongDescription = 0, highBytes = 0, trailingBlanks = 0;
  for (size_t i = 0; i < w.recs.size(); ++i) {
    SCOPED_TRACE(i);
    // Views into the strings held by w, which must stay alive and unchanged while these pointers
    // are in use.
    const unsigned char* rec = reinterpret_cast<const unsigned char*>(w.recs[i].data());
    const unsigned char* full = reinterpret_cast<const unsigned char*>(w.fulls[i].data());
    int32_t area = readI32(rec, 4);
    areas.insert(area);
    EXPECT_FALSE(w.areaNames[i].empty()) << "area " << area << " is served";
    std::string name = bytesAt(rec, 332, fieldLength(rec, 332, 364));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(pairs.emplace(area, name).second) << name;
    std::string description = bytesAt(rec, 24, fieldLength(rec, 24, 76));
    trailingBlanks += !description.empty() && description.back() == ' ';
    EXPECT_GE(yearOf(get64(rec, 140)), 1990);
    EXPECT_LE(yearOf(get64(rec, 140)), 1999);
    EXPECT_GE(get64(rec, 148), get64(rec, 140));
    withLongDescription += full[952] != 0;
    for (size_t k = 0; k < 2152; ++k) highBytes += full[k] >= 0x80;
    // The prefix is 17 characters long, so exactly the common root of the stored paths is compared
    // and the rest may vary.
    EXPECT_EQ(bytesAt(full, 692, 17), "C:\\WILDCAT\\FILES\\");
  }
  EXPECT_GE(areas.size(), 4u);
  EXPECT_GT(withLongDescription, 10);
  EXPECT_GT(highBytes, 0);
  EXPECT_GE(trailingBlanks, 2);
}
#endif

TEST_F(StandIn, WalkAllocatesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the DLL's allocations do not reach this program's counter";
#endif
  // Area 2 is not listed, and a listed area switches the generated ones off, so the walk also goes
  // through failing area lookups. Those must not allocate either.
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
  // Read after the login, because writing the file and loading the catalogue do allocate.
  const unsigned long long before = allocationCount;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    ++walked;
    GetFullFileRec(&rec, &full);
    GetFileArea(readI32(rec.bytes, 4), &area);
    GetTotalFiles();
  }
  // Read before the checks, so that anything the test framework allocates for them is not counted
  // against the walk.
  const unsigned long long after = allocationCount;
  EXPECT_EQ(walked, 20002u);
  EXPECT_EQ(after - before, 0u);
}

TEST_F(StandIn, HugeGeneratedCatalogueCostsNothingToOpen) {
  // Were the records held, opening this would exhaust memory.
  CatalogueFile catalogue("{\"generate\": {\"count\": 4294967295}}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(GetTotalFiles(), 4294967295u);
  FileRec rec;
  uint32_t walk = 0;
  EXPECT_NE(GetFirstFileRec(0, &rec, &walk), 0);
  EXPECT_NE(GetNextFileRec(0, &rec, &walk), 0);
  // One listed file on top makes 4294967296 records, one more than GetTotalFiles can report, so
  // the catalogue is refused at connect and the total does not wrap to 0.
  catalogue.write("{\"files\": [{}], \"generate\": {\"count\": 4294967295}}");
  ConnectResult r = connectCapturing();
  EXPECT_EQ(r.result, 0) << "more records than a 32-bit count";
  EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u);
}

}  // namespace
