#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/webhook/event.h"

// What webhook receivers see: the generic JSON payload of an event, the query pairs and path
// segments derived from it, and the percent-encodings that put them into a URL.
namespace tarnwick::core {

// The nine-member object "event", "event_type", "extra", "hostname", "pid", "port", "process",
// "process_name", "timestamp"; absent values are null.
nlohmann::json format_generic(const WebhookEvent& event);

// Compact JSON text: no blanks, UTF-8, only quotation marks, reverse solidi and control
// characters escaped; an ill-formed UTF-8 sequence inside a string becomes U+FFFD.
std::string compact_json(const nlohmann::json& value);

// A name and its text value, both unencoded.
using QueryPair = std::pair<std::string, std::string>;

// The pairs of a webhook delivery: one per member of an object, in name order; null members
// are skipped, strings give their characters, everything else its compact JSON text. Anything
// but an object gives none.
std::vector<QueryPair> delivery_query_pairs(const nlohmann::json& payload);

// The pairs of the webhook test command: as a delivery's, except that a null member is kept
// and written "null".
std::vector<QueryPair> test_request_query_pairs(const nlohmann::json& payload);

// The event's dotted name, and "port=N" followed by " process=NAME", " pid=N", " success=B"
// and " force=B" for what the event holds; unencoded.
std::array<std::string, 2> event_to_path_segments(const WebhookEvent& event);

enum class PercentEncodeSet {
  // Form encoding of query pairs: letters, digits and "*-._" stay, a blank becomes "+".
  Form,
  // Letters, digits and "-._~" stay; a blank becomes "%20".
  Component,
  // One path segment: the unreserved characters and "!$&'()*+,=:@" stay, so that neither
  // "/", "?", "#", ";" nor "%" inside the text can change the URL's structure.
  PathSegment,
};

// Every byte outside the set's kept characters as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// "name=value" pairs, each side encoded by `set`, joined by "&".
std::string encode_query_pairs(const std::vector<QueryPair>& pairs, PercentEncodeSet set);

}  // namespace tarnwick::core
