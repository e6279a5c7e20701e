// What the stand-in's tests share: a catalogue file for one test, named
// by WILDCAT_CATALOGUE, the fixture that leaves no session behind, and
// readers of the records' bytes. The tests call the stand-in's nine calls
// as the program makes them, linked with its code directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers.h"
#include "standin/records.h"
#include "wildcat/wcsrv2.h"

namespace standin_test {

inline void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void unsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// A catalogue file's path that no other test or run uses.
inline std::filesystem::path tempPath() {
  return uniqueTempPath("wcsrv2-test").concat(".json");
}

// A catalogue file that lives for one test and is named by the variable.
class CatalogueFile {
 public:
  explicit CatalogueFile(const std::string& json) : path_(tempPath()) {
    write(json);
    setEnv("WILDCAT_CATALOGUE", path_.string());
  }
  ~CatalogueFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    unsetEnv("WILDCAT_CATALOGUE");
  }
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

inline ConnectResult connectCapturing() {
  testing::internal::CaptureStderr();
  WcBool result = WildcatServerConnect(nullptr);
  return {result, testing::internal::GetCapturedStderr()};
}

// Connects, creates the context and logs in; true when all three succeed.
inline bool logIn() {
  return WildcatServerConnect(nullptr) && WildcatServerCreateContext() &&
         LoginSystem();
}

// ---- bytes of the records --------------------------------------------------

// A whole record's bytes as hex, so that a record that differs shows as
// two texts to compare.
template <size_t N>
std::string hexOf(const unsigned char (&bytes)[N]) {
  return hexBytes(bytes, N);
}

inline std::string bytesAt(const unsigned char* record, size_t offset,
                           size_t size) {
  return std::string(reinterpret_cast<const char*>(record) + offset, size);
}

inline void putText(unsigned char* r, size_t offset, const std::string& text) {
  std::memcpy(r + offset, text.data(), text.size());
}

inline uint64_t get64(const unsigned char* r, size_t offset) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | r[offset + k];
  return v;
}

// The calendar year of a FILETIME count (days since 1601-01-01, then the
// civil calendar), for checking generated dates.
inline int yearOf(uint64_t filetime) {
  int64_t days = int64_t(filetime / 10000000ull / 86400ull);
  days -= 134774;  // 1601-01-01 .. 1970-01-01
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t m = mp + (mp < 10 ? 3 : -9);
  return int(y + (m <= 2));
}

class StandIn : public testing::Test {
 protected:
  void SetUp() override { unsetEnv("WILDCAT_CATALOGUE"); }
  void TearDown() override {
    // Leave no session behind for the next test.
    unsetEnv("WILDCAT_CATALOGUE");
    WildcatServerConnect(nullptr);
  }
};

}  // namespace standin_test
