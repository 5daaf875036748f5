#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of the /proc files that the process table reads, taken apart without touching any
// file, so that whatever bytes a file holds can be checked alone.
namespace tarnwick::core::proc {

// The blank-separated fields of a /proc line (blanks, tabs and line feeds separate).
std::vector<std::string_view> fields(std::string_view text);

// A whole decimal text that fits 64 bits.
std::optional<std::uint64_t> to_u64(std::string_view text);

// What the table reads of /proc/<pid>/stat, "pid (comm) state ppid ...". A number field that
// is not a decimal counts as 0.
struct StatFields {
  std::string comm;  // between the first "(" and the last ")", since the name may hold both
  char state = '?';
  std::uint64_t ppid = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t start_time = 0;
  std::uint64_t rss = 0;

  friend bool operator==(const StatFields&, const StatFields&) = default;
};
// Nothing when the text is not such a line or ends before the resident set size (field 24).
std::optional<StatFields> parse_stat(std::string_view text);

// The real user id of /proc/<pid>/status: the first field of its "Uid:" line, cut to 32 bits.
// Nothing when that line or number is missing.
std::optional<std::uint32_t> parse_status_uid(std::string_view text);

// The arguments of /proc/<pid>/cmdline: the runs between NUL bytes; a final NUL ends the
// last argument and starts none.
std::vector<std::string> split_cmdline(std::string_view bytes);

}  // namespace tarnwick::core::proc
