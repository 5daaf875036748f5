#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tarnwick::core {

// The JSON value of a declared record: members keep their insertion (declared) order and
// floats stay 32-bit, so 0.1f is written 0.1, 12.0f as 12.0 and a non-finite value as null.
using OrderedJson =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// The generic form of the same value: members sorted by name, floats widened to 64 bits
// (0.1f is then written 0.10000000149011612).
nlohmann::json to_generic(const OrderedJson& value);

// Compact JSON text: no blanks, UTF-8, only quotation marks, reverse solidi and control
// characters escaped; an ill-formed UTF-8 sequence inside a string becomes U+FFFD, so that one
// stray byte from a process name or a page never makes a whole value unwritable.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const OrderedJson& value);
// The same text into `out`, replacing its content but keeping its capacity: for a text that is
// written again and again at about the same size.
void compact_json_into(const OrderedJson& value, std::string& out);

// How deep a value from outside (a page, a request) may nest. Copying, comparing and writing a
// JSON value recurse once per level while the parser takes any depth, so deeper values are
// refused before any of that can exhaust the stack; no real value comes near this.
inline constexpr std::size_t kMaxNesting = 128;

// True when `value` has at most `levels` arrays or objects inside one another.
bool nested_within(const nlohmann::json& value, std::size_t levels = kMaxNesting);

// Why `parse_within` refused a text.
enum class JsonRefusal { Malformed, TooDeep };

// Exactly one JSON value from `text`, blanks around it allowed. A text that nests deeper than
// `levels` is refused as soon as the parser opens the level past them, so neither the memory nor
// the time of a hostile parse grows with its depth; a deep text is `TooDeep` even when it would
// not have been JSON further on.
Result<nlohmann::json, JsonRefusal> parse_within(std::string_view text, std::size_t levels = kMaxNesting);

// What a refusal of a value that fails `nested_within` says: "nested more than 128 levels deep".
std::string too_deep_text();

}  // namespace tarnwick::core
