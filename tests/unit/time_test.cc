// The time conversion: FILETIME counts to calendar fields in UTC, and the
// date and time texts of a row. The same table runs against the POSIX
// conversion and against Windows' own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "export/export.h"
#include "export/rowvalues.h"
#include "platform/platform.h"

namespace {

struct Stamp {
  const char* label;
  uint64_t ticks;
  const char* date;  // "" when the stamp does not convert
  const char* time;
};

const Stamp stamps[] = {
    {"epoch", 0, "1601-01-01", "00:00:00"},
    {"first second", 10000000, "1601-01-01", "00:00:01"},
    {"just below a second", 9999999, "1601-01-01", "00:00:00"},
    {"leap day 1604", 997488010000000ull, "1604-02-29", "12:00:01"},
    {"1900 is no leap year: Feb 28", 94405823990000000ull, "1900-02-28",
     "23:59:59"},
    {"1900 is no leap year: Mar 1", 94405824000000000ull, "1900-03-01",
     "00:00:00"},
    {"leap day 2000", 125962794000000000ull, "2000-02-29", "06:30:00"},
    {"after leap day 2000", 125963424000000000ull, "2000-03-01", "00:00:00"},
    {"last second of 1999", 125911583990000000ull, "1999-12-31", "23:59:59"},
    {"recent", 134424078720000000ull, "2026-12-22", "10:11:12"},
    {"last second of 9999", 2650467743990000000ull, "9999-12-31", "23:59:59"},
    {"largest valid stamp", 0x7fffffffffffffffull, "30828-09-14", "02:48:05"},
    {"top bit set", 0x8000000000000000ull, "", ""},
    {"all bits set", 0xffffffffffffffffull, "", ""},
};

void storeStamp(unsigned char* bytes, uint64_t ticks) {
  writeU64(bytes, 0, ticks);
}

TEST(TimeConversion, StampsToTexts) {
  for (const Stamp& s : stamps) {
    unsigned char bytes[8];
    storeStamp(bytes, s.ticks);
    std::string date = "stale", time = "stale";
    formatFileTime(bytes, date, time);
    EXPECT_EQ(date, s.date) << s.label;
    EXPECT_EQ(time, s.time) << s.label;
  }
}

TEST(TimeConversion, FileTimeToSystemTimeFields) {
  FILETIME ft;
  ft.dwLowDateTime = 0;
  ft.dwHighDateTime = 0;
  SYSTEMTIME st;
  ASSERT_NE(FileTimeToSystemTime(&ft, &st), 0);
  EXPECT_EQ(st.wDayOfWeek, 1);  // 1601-01-01 was a Monday
  EXPECT_EQ(st.wMilliseconds, 0);

  const uint64_t withMillis = 125962794000000000ull + 1234567;  // +123.4567 ms
  ft.dwLowDateTime = uint32_t(withMillis);
  ft.dwHighDateTime = uint32_t(withMillis >> 32);
  ASSERT_NE(FileTimeToSystemTime(&ft, &st), 0);
  EXPECT_EQ(st.wMilliseconds, 123);
  EXPECT_EQ(st.wDayOfWeek, 2);  // 2000-02-29 was a Tuesday

  ft.dwHighDateTime = 0x80000000u;
  EXPECT_EQ(FileTimeToSystemTime(&ft, &st), 0);
}

// Every day from 1601 to 2400 converts to the next calendar date after the
// day before: catches an off-by-one at any month, year or century end.
TEST(TimeConversion, ConsecutiveDaysAreConsecutiveDates) {
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 1601, month = 1, day = 1;
  const uint64_t ticksPerDay = 864000000000ull;
  for (uint64_t d = 0; year <= 2400; ++d) {
    FILETIME ft;
    const uint64_t ticks = d * ticksPerDay + ticksPerDay - 1;  // 23:59:59.9
    ft.dwLowDateTime = uint32_t(ticks);
    ft.dwHighDateTime = uint32_t(ticks >> 32);
    SYSTEMTIME st;
    ASSERT_NE(FileTimeToSystemTime(&ft, &st), 0);
    ASSERT_EQ(st.wYear, year) << "day " << d;
    ASSERT_EQ(st.wMonth, month) << "day " << d;
    ASSERT_EQ(st.wDay, day) << "day " << d;
    ASSERT_EQ(st.wHour, 23);
    ASSERT_EQ(st.wSecond, 59);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = monthDays[month - 1] + (month == 2 && leap);
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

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
      {"an empty catalogue in one second", 1766400000, 1766400000, 0, "0",
       "0"},
      {"ten seconds", 1766400000, 1766400010, 2000, "10", "200"},
      {"the rate rounds down", 1766400000, 1766400007, 100, "7", "14"},
      {"fewer records than seconds", 1766400000, 1766400100, 7, "100", "0"},
      {"a clock set back", 1766400010, 1766400000, 1000, "-10", "0"},
      {"a clock set back by one second", 1766400001, 1766400000,
       4000000000u, "-1", "0"},
      {"across 2^31", 2147483646, 2147483650, 100, "4", "25"},
      {"across 2^32", 4294967295ll, 4294967297ll, 10, "2", "5"},
      {"readings 2^32 apart look equal", 1766400000, 1766400000 + 4294967296ll,
       55, "0", "55"},
      {"readings 2^32 + 3 apart", 1766400000, 1766400003 + 4294967296ll, 30,
       "3", "10"},
      {"a run of 2^31 seconds shows negative", 0, 2147483648ll, 4294967295u,
       "-2147483648", "1"},
      {"a clock before 1970", -5, -3, 9, "2", "4"},
      {"a total above 2^31 in one second", 1766400000, 1766400000,
       3000000000u, "0", "-1294967296"},
      {"a total above 2^31 over one second", 1766400000, 1766400001,
       3000000000u, "1", "-1294967296"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    printRunTime(c.start, c.end, c.total);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Runtime: ") + c.runtime + " Seconds\nRate:    " +
                  c.rate + " recs per second\n")
        << c.label;
  }
}

}  // namespace
