#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers shared by the core library (backed by ICU).
namespace tarnwick::core::text {

// The full Unicode lower-case and upper-case mappings ("ß" upper-cases to "SS").
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Strips leading and trailing characters with the White_Space property.
std::string_view trim(std::string_view utf8);
// Strips trailing characters with the White_Space property only.
std::string_view trim_end(std::string_view utf8);

// The pieces between single White_Space characters, each such character one separator (two
// in a row leave an empty piece between them); at most `max_parts`, the last holding the rest.
std::vector<std::string_view> split_white_space(std::string_view utf8, std::size_t max_parts = SIZE_MAX);

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// The text in double quotes with quotation marks, backslashes and control characters
// escaped ("\"", "\\", "\n", "\t", "\r", "\0", "\u{1b}"); bytes that are not UTF-8 as "\xNN".
// Paths inside error and log messages are written this way.
std::string debug_quote(std::string_view bytes);

}  // namespace tarnwick::core::text
