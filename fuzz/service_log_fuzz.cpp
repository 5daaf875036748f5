// Feeds arbitrary log files to the reader of the service log view (the log holds process
// names, addresses and whatever else the service wrote). Besides not crashing: every line
// gives a level of the three, a time that is either the line's own, normalised once and for
// all, or the time of reading, and a line written back from an entry reads as that entry.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "desktop/service/log_lines.h"
#include "property.h"

using namespace tarnwick::desktop::commands;
using tarnwick::fuzz::require;
using tarnwick::fuzz::require_equal;

namespace {

constexpr std::string_view kNow = "2026-12-16T01:00:00+00:00";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void check_entry(const DaemonLogEntry& entry) {
  require(entry.level == "info" || entry.level == "warn" || entry.level == "error", "the level is one of three",
          entry.level);
  if (entry.timestamp != kNow) {
    const auto again = normalize_rfc3339(entry.timestamp);
    require(again.has_value(), "a time read from a line is a time", entry.timestamp);
    require_equal(*again, entry.timestamp, "a time read from a line is in normal form");
  }
  const std::string_view message = entry.message;
  if (message.empty() || tarnwick::core::text::trim(message) != message) return;
  const std::string line = entry.timestamp + " " + upper(entry.level) + " " + entry.message;
  const auto read = parse_daemon_log_line(line, kNow);
  require(read.has_value() && read->timestamp == entry.timestamp && read->level == entry.level &&
              read->message == entry.message,
          "a line written from an entry reads back as that entry", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = parse_daemon_log(text, kNow);
  require(entries.size() <= kShownLogLines, "at most the shown number of lines");
  for (const DaemonLogEntry& entry : entries) check_entry(entry);
  if (const auto single = parse_daemon_log_line(text, kNow)) check_entry(*single);
  if (const auto time = normalize_rfc3339(text)) {
    require_equal(normalize_rfc3339(*time).value_or(""), *time, "a normalised time stays as it is");
  }
  return 0;
}
