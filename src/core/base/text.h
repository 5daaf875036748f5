#pragma once

#include <string>
#include <string_view>

// Unicode text helpers shared by the core library (backed by ICU).
namespace tarnwick::core::text {

// The full Unicode lower-case and upper-case mappings ("ß" upper-cases to "SS").
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Strips leading and trailing characters with the White_Space property.
std::string_view trim(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// The text in double quotes with quotation marks, backslashes and control characters
// escaped ("\"", "\\", "\n", "\t", "\r", "\0", "\u{1b}"); bytes that are not UTF-8 as "\xNN".
// Paths inside error and log messages are written this way.
std::string debug_quote(std::string_view bytes);

}  // namespace tarnwick::core::text
