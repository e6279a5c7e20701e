// The FILETIME calendar. 1601 starts a 400-year cycle of the Gregorian
// calendar, so the day count splits into cycles, centuries, four-year
// spans and years with no offset to carry.
#include "export/filetime.h"

namespace {

constexpr uint64_t ticksPerSecond = 10000000;
constexpr uint64_t secondsPerDay = 86400;

}  // namespace

bool fileTimeToCalendar(uint64_t ticks, CalendarTime& time) {
  if (ticks >> 63) return false;
  const uint64_t seconds = ticks / ticksPerSecond;
  const uint64_t days = seconds / secondsPerDay;
  const unsigned secondOfDay = unsigned(seconds % secondsPerDay);

  const uint64_t cycles = days / 146097;
  unsigned dayOfCycle = unsigned(days % 146097);
  // Years into the cycle: 365 days each, one more every 4th year, one less
  // every 100th and one more again at the 400th (the cycle's last day).
  unsigned centuries = dayOfCycle / 36524;
  if (centuries == 4) centuries = 3;
  dayOfCycle -= centuries * 36524;
  const unsigned spans = dayOfCycle / 1461;
  dayOfCycle -= spans * 1461;
  unsigned years = dayOfCycle / 365;
  if (years == 4) years = 3;
  unsigned dayOfYear = dayOfCycle - years * 365;
  const unsigned year =
      unsigned(1601 + cycles * 400) + centuries * 100 + spans * 4 + years;

  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const unsigned char monthDays[12] = {31, 28, 31, 30, 31, 30,
                                              31, 31, 30, 31, 30, 31};
  unsigned month = 0;
  for (;;) {
    const unsigned length = monthDays[month] + (month == 1 && leap ? 1 : 0);
    if (dayOfYear < length) break;
    dayOfYear -= length;
    ++month;
  }

  time.year = year;
  time.month = month + 1;
  time.day = dayOfYear + 1;
  time.hour = secondOfDay / 3600;
  time.minute = secondOfDay / 60 % 60;
  time.second = secondOfDay % 60;
  return true;
}
