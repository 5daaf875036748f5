#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ports/models.h"

// Reading the text output of `lsof` (and the small pieces of it that `ps` shares).
namespace tarnwick::core {

// Every usable line of `lsof -nP -i...` output as one entry, in line order. The first line
// (the header) is always skipped; lines that cannot be used, and UDP sockets connected to a
// peer ("local->remote"), are dropped silently. Never fails.
std::vector<LsofEntry> parse_lsof_output(std::string_view text);

// The %cpu figure of every process in `ps -eo pid,%cpu` output, by process id. The first line
// (the header) is skipped, so are lines whose first two columns are not a process id and a
// decimal number; a later line for the same id wins. Never fails.
std::unordered_map<std::uint32_t, float> parse_ps_cpu_output(std::string_view text);

// "*" and "0.0.0.0" give 0.0.0.0, "::" gives ::, anything else must be a strict IPv4 or IPv6
// text (no zone). Leading "[" and trailing "]" are removed first.
std::optional<IpAddress> parse_ip_addr(std::string_view text);

// "UDP", "UDP4" and "UDP6" in any letter case give UDP; every other text gives TCP.
Protocol parse_protocol(std::string_view text);

// Calls `line` for every line of `text`: lines end at a line feed, a carriage return right
// before it is dropped, and a final line feed starts no further line.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
    line(current);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Replaces `columns` with the runs of `line` between white space (the Unicode White_Space
// property); leading and trailing white space yields no column.
void split_columns(std::string_view line, std::vector<std::string_view>& columns);

// A decimal number, optionally preceded by "+", that fits the type.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);

}  // namespace tarnwick::core
