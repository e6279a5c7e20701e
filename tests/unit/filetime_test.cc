// The server's time stamps, FILETIME counts, to calendar fields and to the
// date and time texts of a row. Built for
// Windows, the same stamps and thousands of random ones are also held
// against the system's own FileTimeToSystemTime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "export/filetime.h"
#include "export/rowvalues.h"
#include "standin/records.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
    {"last tick of 1601", 315359999999999ull, "1601-12-31", "23:59:59"},
    {"first day of 1602", 315360000000000ull, "1602-01-01", "00:00:00"},
    {"leap day 1604", 997488010000000ull, "1604-02-29", "12:00:01"},
    {"1700 is no leap year: Feb 28", 31292351990000000ull, "1700-02-28",
     "23:59:59"},
    {"1700 is no leap year: Mar 1", 31292352000000000ull, "1700-03-01",
     "00:00:00"},
    {"1900 is no leap year: Feb 28", 94405823990000000ull, "1900-02-28",
     "23:59:59"},
    {"1900 is no leap year: Mar 1", 94405824000000000ull, "1900-03-01",
     "00:00:00"},
    {"last second of 1999", 125911583990000000ull, "1999-12-31", "23:59:59"},
    {"leap day 2000", 125962794000000000ull, "2000-02-29", "06:30:00"},
    {"after leap day 2000", 125963424000000000ull, "2000-03-01", "00:00:00"},
    {"day 366 of 2000", 126227807990000000ull, "2000-12-31", "23:59:59"},
    {"2100 is no leap year: Feb 28", 157519296000000000ull, "2100-02-28",
     "00:00:00"},
    {"2100 is no leap year: Mar 1", 157520160000000000ull, "2100-03-01",
     "00:00:00"},
    {"leap day 2400", 252190368000000000ull, "2400-02-29", "00:00:00"},
    {"recent", 134424078720000000ull, "2026-12-22", "10:11:12"},
    {"last second of 9999", 2650467743990000000ull, "9999-12-31", "23:59:59"},
    {"first day of 10000", 2650467744000000000ull, "10000-01-01", "00:00:00"},
    {"last second of 30827", 9223149887990000000ull, "30827-12-31", "23:59:59"},
    {"first day of 30828", 9223149888000000000ull, "30828-01-01", "00:00:00"},
    {"leap day 30828", 9223200864000000000ull, "30828-02-29", "00:00:00"},
    {"largest valid stamp", 0x7fffffffffffffffull, "30828-09-14", "02:48:05"},
    {"first refused: top bit set", 0x8000000000000000ull, "", ""},
    {"all bits set", 0xffffffffffffffffull, "", ""},
};

std::string calendarText(const CalendarTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

TEST(TimeConversion, StampsToCalendarFields) {
  for (const Stamp& s : stamps) {
    CalendarTime t{1, 2, 3, 4, 5, 6};
    const bool converted = fileTimeToCalendar(s.ticks, t);
    EXPECT_EQ(converted, s.date[0] != '\0') << s.label;
    if (converted)
      EXPECT_EQ(calendarText(t), std::string(s.date) + " " + s.time) << s.label;
    else  // a refused stamp leaves the fields as they were
      EXPECT_EQ(calendarText(t), "0001-02-03 04:05:06") << s.label;
  }
}

TEST(TimeConversion, StampsToTexts) {
  for (const Stamp& s : stamps) {
    unsigned char bytes[8];
    writeU64(bytes, 0, s.ticks);
    std::string date = "stale", time = "stale";
    formatFileTime(bytes, date, time);
    EXPECT_EQ(date, s.date) << s.label;
    EXPECT_EQ(time, s.time) << s.label;
  }
}

// Every day from 1601 to 2400 converts to the next calendar date after the
// day before: catches an off-by-one at any month, year or century end.
TEST(TimeConversion, ConsecutiveDaysAreConsecutiveDates) {
  const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned year = 1601, month = 1, day = 1;
  const uint64_t ticksPerDay = 864000000000ull;
  for (uint64_t d = 0; year <= 2400; ++d) {
    const uint64_t ticks = d * ticksPerDay + ticksPerDay - 1;  // 23:59:59.9
    CalendarTime t;
    ASSERT_TRUE(fileTimeToCalendar(ticks, t)) << "day " << d;
    ASSERT_EQ(t.year, year) << "day " << d;
    ASSERT_EQ(t.month, month) << "day " << d;
    ASSERT_EQ(t.day, day) << "day " << d;
    ASSERT_EQ(t.hour, 23u);
    ASSERT_EQ(t.minute, 59u);
    ASSERT_EQ(t.second, 59u);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned length = monthDays[month - 1] + (month == 2 && leap);
    if (++day > length) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

#ifdef _WIN32
// The system's conversion of the same count, in the same text; "" when it
// refuses the count.
std::string windowsText(uint64_t ticks) {
  FILETIME fileTime;
  fileTime.dwLowDateTime = DWORD(ticks);
  fileTime.dwHighDateTime = DWORD(ticks >> 32);
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(&fileTime, &t)) return "";
  return calendarText(
      {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}

std::string ownText(uint64_t ticks) {
  CalendarTime t;
  return fileTimeToCalendar(ticks, t) ? calendarText(t) : "";
}

TEST(TimeConversion, AgreesWithWindowsAtTheEdges) {
  for (const Stamp& s : stamps)
    EXPECT_EQ(ownText(s.ticks), windowsText(s.ticks)) << s.label;
}

// Random counts of every size: over the whole range (half of them with
// the top bit set), within the years a catalogue holds, and a tick either
// side of a midnight.
TEST(TimeConversion, AgreesWithWindowsOnRandomStamps) {
  std::mt19937_64 next(20261222);
  const uint64_t ticksPerDay = 864000000000ull;
  for (int round = 0; round < 6000; ++round) {
    uint64_t ticks = next();
    switch (round % 4) {
      case 1: ticks >>= 1; break;
      case 2: ticks %= 200000000000000000ull; break;  // to about 2234
      case 3: ticks = (ticks >> 1) / ticksPerDay * ticksPerDay - round / 4 % 2;
    }
    EXPECT_EQ(ownText(ticks), windowsText(ticks))
        << "round " << round << ", ticks " << ticks;
  }
}
#endif

}  // namespace
