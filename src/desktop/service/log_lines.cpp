/*
 * Turns the text of a log into entries of time, level and message. The text is first cut into
 * lines, of which only the last ones are kept as views, and each of those is then parsed by
 * itself. A line's first word is tried as a time stamp, with the caller's `now` as the fallback,
 * its second word as a level, and the remainder becomes the message. Parsing has no error path:
 * odd lines still give an entry, and blank ones give none.
 */
#include "desktop/service/log_lines.h"

#include <cstdio>
#include <deque>

#include "core/base/text.h"
#include "core/base/utc.h"

namespace tarnwick::desktop::commands {

namespace {

// Empty text is no number, so it fails although the loop finds nothing wrong.
bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// The text must have passed `digits` first. The callers hand over at most four digits, so the
// value cannot overflow.
int number(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table. 2024 is divisible by 4 but not by 100 and
// gives 29 for February; 1900 gives 28 and 2000 gives 29.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// The nanoseconds of a fraction's digits (those past the ninth dropped), in the fewest of 3,
// 6 or 9 digits that show them exactly; empty for zero.
std::string fraction_text(std::uint32_t nanos) {
  // `nanos` is below 1000000000, so a dot and nine digits fit the buffer. The coarsest unit is
  // tried first: 123000000 gives ".123", 123456000 gives ".123456" and 100 gives ".000000100".
  if (nanos == 0) return "";
  char buffer[16];
  if (nanos % 1000000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%03u", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%06u", nanos / 1000);
  } else {
    std::snprintf(buffer, sizeof buffer, ".%09u", nanos);
  }
  return buffer;
}

// The line's level from its second word (empty when it has none), else from a marked word
// anywhere in it.
std::string level_of(std::string_view line, std::string_view second) {
  if (!second.empty()) {
    std::string word(second);
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (word == "info") return "info";
    if (word == "warn" || word == "warning") return "warn";
    if (word == "error") return "error";
  }
  // Reached also when the second word is no known level, such as "debug". The spaces are part of
  // the match, so "ERROR" at the very start or end of a line does not count.
  if (line.find(" ERROR ") != std::string_view::npos) return "error";
  if (line.find(" WARN ") != std::string_view::npos) return "warn";
  return "info";
}

}  // namespace

// The length check comes first because the fixed positions are read without further checks; 20 is
// the 19 characters up to the seconds plus at least a "Z". The month's range is likewise tested
// before it is used to look up the days.
std::optional<std::string> normalize_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or +HH:MM / -HH:MM.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const std::string_view year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
  const std::string_view hour = text.substr(11, 2), minute = text.substr(14, 2), second = text.substr(17, 2);
  for (const std::string_view part : {year, month, day, hour, minute, second}) {
    if (!digits(part)) return std::nullopt;
  }
  const int y = number(year), mo = number(month), d = number(day);
  // A second of 60 is a leap second, kept as written.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || number(hour) > 23 || number(minute) > 59 ||
      number(second) > 60) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  std::uint32_t nanos = 0;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t count = 1;
    while (count < rest.size() && rest[count] >= '0' && rest[count] <= '9') ++count;
    if (count == 1) return std::nullopt;
    const std::string_view fraction = rest.substr(1, count - 1);
    // Nine rounds give nanoseconds whatever the number of digits: ".5" is filled up with zeros to
    // 500000000, and digits past the ninth are ignored. The largest result, 999999999, fits 32
    // bits.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    rest.remove_prefix(count);
  }
  std::string offset;
  if (rest == "Z" || rest == "z") {
    offset = "+00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && digits(rest.substr(1, 2)) &&
             digits(rest.substr(4, 2)) && number(rest.substr(1, 2)) <= 23 && number(rest.substr(4, 2)) <= 59) {
    // "-00:00" is also written as "+00:00", so a zero offset has one form.
    const bool zero = rest.substr(1, 2) == "00" && rest.substr(4, 2) == "00";
    offset = zero ? "+00:00" : std::string(rest);
  } else {
    return std::nullopt;
  }
  return std::string(year) + "-" + std::string(month) + "-" + std::string(day) + "T" + std::string(hour) + ":" +
         std::string(minute) + ":" + std::string(second) + fraction_text(nanos) + offset;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  const core::UtcStamp stamp = core::utc_stamp(time);
  return stamp.seconds + fraction_text(stamp.nanos) + "+00:00";
}

std::optional<DaemonLogEntry> parse_daemon_log_line(std::string_view raw, std::string_view now) {
  const std::string_view line = core::text::trim_end(raw);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> words;
  // Runs of white space yield empty pieces, which are skipped to find the first two real words.
  for (const std::string_view piece : core::text::split_white_space(line)) {
    if (!piece.empty()) words.push_back(piece);
    if (words.size() == 2) break;
  }
  // Words are never empty, so an empty second word is a missing one.
  const std::string_view second = words.size() > 1 ? words[1] : std::string_view();

  DaemonLogEntry entry;
  entry.timestamp = normalize_rfc3339(words[0]).value_or(std::string(now));
  entry.level = level_of(line, second);
  if (second.empty()) {
    entry.message = std::string(line);
  } else {
    // Unlike the word search, this split counts empty pieces. In "TIME  INFO text" the second
    // piece is the empty one between the spaces, so the message is "INFO text"; with a single
    // space it is "text". With fewer than three pieces the whole line is the message.
    const std::vector<std::string_view> parts = core::text::split_white_space(line, 3);
    entry.message = std::string(core::text::trim(parts.size() == 3 ? parts[2] : line));
  }
  return entry;
}

std::vector<DaemonLogEntry> parse_daemon_log(std::string_view text, std::string_view now) {
  // The views point into the caller's text, so no line is copied before it is parsed. Blank lines
  // take up places here too and are dropped only afterwards, so fewer entries than the limit may
  // come back.
  std::deque<std::string_view> kept;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    kept.push_back(line);
    if (kept.size() > kShownLogLines) kept.pop_front();
  }
  std::vector<DaemonLogEntry> entries;
  for (const std::string_view line : kept) {
    if (auto entry = parse_daemon_log_line(line, now)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tarnwick::desktop::commands
