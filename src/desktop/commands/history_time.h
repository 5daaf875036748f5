#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The times stored in the history tables, read as milliseconds since 1970-01-01 UTC.
namespace tarnwick::desktop::commands {

// A stored time: RFC 3339 with an offset, else "YYYY-MM-DD HH:MM:SS" with an optional fraction
// read as UTC; the fraction counts in whole milliseconds. Nothing for any other text.
std::optional<std::int64_t> parse_sqlite_datetime_to_millis(std::string_view text);

}  // namespace tarnwick::desktop::commands
