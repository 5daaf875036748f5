#include "desktop/commands/history_time.h"

#include <chrono>

namespace tarnwick::desktop::commands {

namespace {

namespace chr = std::chrono;

// Reads a stored time from the front, one piece at a time.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  // Exactly `count` decimal digits.
  std::optional<int> digits(std::size_t count) {
    if (rest_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  bool take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // One of `choices`, which it returns; 0 when the next byte is none of them.
  char take_any(std::string_view choices) {
    if (rest_.empty() || choices.find(rest_.front()) == std::string_view::npos) return 0;
    const char c = rest_.front();
    rest_.remove_prefix(1);
    return c;
  }

  // "." and at least one digit, as whole milliseconds (later digits are cut off); 0 when no
  // "." follows, nothing when the "." has no digits.
  std::optional<std::int64_t> fraction_millis() {
    if (!take('.')) return 0;
    std::int64_t millis = 0;
    std::size_t count = 0;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') {
      if (count < 3) millis = millis * 10 + (rest_.front() - '0');
      ++count;
      rest_.remove_prefix(1);
    }
    if (count == 0) return std::nullopt;
    for (; count < 3; ++count) millis *= 10;
    return millis;
  }

  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// "YYYY-MM-DD", then `separators`, then "HH:MM:SS" and an optional fraction, as milliseconds
// since the epoch of the wall clock it names.
std::optional<std::int64_t> read_date_time(Cursor& in, std::string_view separators) {
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || in.take_any(separators) == 0) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second) return std::nullopt;
  const auto fraction = in.fraction_millis();
  if (!fraction) return std::nullopt;

  const chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                 chr::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto seconds =
      chr::sys_days{date}.time_since_epoch() + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second};
  return chr::duration_cast<chr::milliseconds>(seconds).count() + *fraction;
}

std::optional<std::int64_t> read_rfc3339(std::string_view text) {
  Cursor in(text);
  auto local = read_date_time(in, "Tt");
  if (!local) return std::nullopt;
  if (in.take_any("Zz") != 0) return in.done() ? local : std::nullopt;
  const char sign = in.take_any("+-");
  if (sign == 0) return std::nullopt;
  const auto hours = in.digits(2);
  if (!hours || !in.take(':')) return std::nullopt;
  const auto minutes = in.digits(2);
  if (!minutes || *hours > 23 || *minutes > 59 || !in.done()) return std::nullopt;
  const std::int64_t offset = (std::int64_t{*hours} * 60 + *minutes) * 60 * 1000;
  return sign == '+' ? *local - offset : *local + offset;
}

// SQLite's own "YYYY-MM-DD HH:MM:SS" and the same with a fraction of a second, both UTC.
std::optional<std::int64_t> read_sqlite(std::string_view text) {
  Cursor in(text);
  auto millis = read_date_time(in, " ");
  if (!millis || !in.done()) return std::nullopt;
  return millis;
}

}  // namespace

std::optional<std::int64_t> parse_sqlite_datetime_to_millis(std::string_view text) {
  if (auto millis = read_rfc3339(text)) return millis;
  return read_sqlite(text);
}

}  // namespace tarnwick::desktop::commands
