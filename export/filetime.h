// The server's time stamps: a FILETIME, the Windows count of 100-nanosecond
// intervals since 1601-01-01 00:00:00, read into calendar fields by the
// proleptic Gregorian calendar with no time-zone shift. The arithmetic is
// the program's own, so a stamp gives the same date and time on every
// platform.
#pragma once

#include <cstdint>

// The calendar fields of a stamp that a row shows; the fraction of its
// second is dropped.
struct CalendarTime {
  unsigned year;  // 1601 to 30828
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Converts the count `ticks` into `time`, as Windows' FileTimeToSystemTime
// does. Returns false, and leaves `time` untouched, for a count whose top
// bit is set, which Windows refuses too.
bool fileTimeToCalendar(uint64_t ticks, CalendarTime& time);
