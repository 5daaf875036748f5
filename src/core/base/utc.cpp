/*
 * Splits a clock reading into UTC date and time text in whole seconds and a separate nanosecond
 * remainder.
 */
#include "core/base/utc.h"

#include <cstdio>

namespace tarnwick::core {

UtcStamp utc_stamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto nanos = floor<nanoseconds>(time);
  // Floor rounds towards the past, so half a second before 1970 gives 1969-12-31T23:59:59 and
  // 500000000 nanos, not a negative time of day.
  const auto day = floor<days>(nanos);
  const year_month_day date(day);
  const hh_mm_ss clock(nanos - day);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return UtcStamp{buffer, static_cast<std::uint32_t>(clock.subseconds().count())};
}

}  // namespace tarnwick::core
