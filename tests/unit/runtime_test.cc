// The run's timing report, the Runtime and Rate lines of an export or
// sync, from two readings of the wall clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "export/export.h"

namespace {

// The run's report from two readings of the wall clock. Only the low 32
// bits of a reading count, as a signed number, and the difference wraps
// modulo 2^32; the rate divides the total unsigned.
TEST(RunTime, ReportFromTwoClockReadings) {
  const struct {
    const char* label;
    int64_t start;
    int64_t end;
    uint32_t total;
    const char* runtime;
    const char* rate;
  } cases[] = {
      {"start and end in one second", 1766400000, 1766400000, 2000, "0",
       "2000"},
      {"an empty catalogue in one second", 1766400000, 1766400000, 0, "0", "0"},
      {"ten seconds", 1766400000, 1766400010, 2000, "10", "200"},
      {"the rate rounds down", 1766400000, 1766400007, 100, "7", "14"},
      {"fewer records than seconds", 1766400000, 1766400100, 7, "100", "0"},
      {"a clock set back", 1766400010, 1766400000, 1000, "-10", "0"},
      {"a clock set back by one second", 1766400001, 1766400000, 4000000000u,
       "-1", "0"},
      {"across 2^31", 2147483646, 2147483650, 100, "4", "25"},
      {"across 2^32", 4294967295ll, 4294967297ll, 10, "2", "5"},
      {"readings 2^32 apart look equal", 1766400000, 1766400000 + 4294967296ll,
       55, "0", "55"},
      {"readings 2^32 + 3 apart", 1766400000, 1766400003 + 4294967296ll, 30,
       "3", "10"},
      {"a run of 2^31 seconds shows negative", 0, 2147483648ll, 4294967295u,
       "-2147483648", "1"},
      {"a clock before 1970", -5, -3, 9, "2", "4"},
      {"a total above 2^31 in one second", 1766400000, 1766400000, 3000000000u,
       "0", "-1294967296"},
      {"a total above 2^31 over one second", 1766400000, 1766400001,
       3000000000u, "1", "-1294967296"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    printRunTime(c.start, c.end, c.total);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Runtime: ") + c.runtime +
                  " Seconds\nRate:    " + c.rate + " recs per second\n")
        << c.label;
  }
}

}  // namespace
