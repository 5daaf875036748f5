#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/percent_encoding.h"
#include "core/webhook/event.h"

// What webhook receivers see: the generic JSON payload of an event, and the query pairs and
// path segments derived from it.
namespace tarnwick::core {

// The nine-member object "event", "event_type", "extra", "hostname", "pid", "port", "process",
// "process_name", "timestamp"; absent values are null.
nlohmann::json format_generic(const WebhookEvent& event);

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

}  // namespace tarnwick::core
