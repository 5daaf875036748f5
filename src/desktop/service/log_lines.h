#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lines of the service's log file read as time, level and message.
namespace tarnwick::desktop::commands {

inline constexpr std::size_t kShownLogLines = 200;

struct DaemonLogEntry {
  std::string timestamp;  // RFC 3339 with a numeric offset
  std::string level;      // "info", "warn" or "error"
  std::string message;

  // The members in the order of the record's JSON object (`core::record_json`).
  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("timestamp", self.timestamp);
    field("level", self.level);
    field("message", self.message);
  }
};

// An RFC 3339 date-time written anew with the offset it carries: the fraction only when not
// zero, in 3, 6 or 9 digits, and "+00:00" for UTC. Nothing when `text` is not one.
std::optional<std::string> normalize_rfc3339(std::string_view text);
// A moment in UTC written the same way.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// One line of the log; nothing for a blank one. Any text is accepted: a line that does not
// start with a time stamp is dated `now`, and the level is read from the second word or, failing
// that, from " ERROR " or " WARN " anywhere in the line.
std::optional<DaemonLogEntry> parse_daemon_log_line(std::string_view line, std::string_view now);
// The entries of the last `kShownLogLines` lines of `text` (lines end at LF, a CR before it
// dropped), blank ones left out, in file order.
std::vector<DaemonLogEntry> parse_daemon_log(std::string_view text, std::string_view now);

}  // namespace tarnwick::desktop::commands
