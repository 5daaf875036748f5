// Feeds arbitrary texts to the reader of the times stored in the history tables. Besides not
// crashing: a time it reads, written again in either stored form (SQLite's, or RFC 3339 in
// UTC), reads back as the same instant.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/history_time.h"
#include "property.h"

using tarnwick::desktop::commands::parse_sqlite_datetime_to_millis;
using tarnwick::fuzz::require;
namespace chr = std::chrono;

namespace {

// "YYYY-MM-DD`separator`HH:MM:SS.mmm" in UTC; nothing outside the years of four digits.
std::optional<std::string> stored_form(std::int64_t millis, char separator) {
  const chr::sys_time<chr::milliseconds> instant{chr::milliseconds{millis}};
  const auto day = chr::floor<chr::days>(instant);
  const chr::year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  const chr::hh_mm_ss clock{instant - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02d:%02d:%02d.%03d", year, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), separator, static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> millis = parse_sqlite_datetime_to_millis(text);
  if (!millis) return 0;
  if (const auto sqlite = stored_form(*millis, ' ')) {
    require(parse_sqlite_datetime_to_millis(*sqlite) == millis, "a time written as SQLite does reads back the same",
            *sqlite);
    const std::string rfc3339 = stored_form(*millis, 'T').value() + "Z";
    require(parse_sqlite_datetime_to_millis(rfc3339) == millis, "a time written in RFC 3339 reads back the same",
            rfc3339);
  }
  return 0;
}
