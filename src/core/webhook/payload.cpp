/*
 * Renders one event for receivers as JSON, as query pairs or as two path segments.
 * `format_generic` builds the full object, and the pair functions flatten such an object,
 * differing only in whether null members survive. The path form bypasses that object and reads the
 * event directly, so a new event field must be added in both places to appear in all three forms.
 */
#include "core/webhook/payload.h"

#include "core/base/json.h"

namespace tarnwick::core {
namespace {

nlohmann::json optional_json(const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); }

// A member of another type is ignored, not converted: "success": "yes" or "force": 1 adds nothing.
void append_flag(std::string& segment, const nlohmann::json& extra, const char* name) {
  const auto member = extra.find(name);
  if (member != extra.end() && member->is_boolean()) {
    segment += ' ';
    segment += name;
    segment += member->get<bool>() ? "=true" : "=false";
  }
}

std::vector<QueryPair> query_pairs(const nlohmann::json& payload, bool keep_null) {
  std::vector<QueryPair> pairs;
  if (!payload.is_object()) return pairs;
  for (const auto& [name, value] : payload.items()) {
    if (value.is_null() && !keep_null) continue;
    // Strings go in bare, since their JSON text would carry quotes: node, not "node".
    pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : compact_json(value));
  }
  return pairs;
}

}  // namespace

nlohmann::json format_generic(const WebhookEvent& event) {
  const std::string name(to_string(event.event_type));
  return nlohmann::json{
      {"event", name},
      {"event_type", name},
      {"extra", event.extra ? *event.extra : nlohmann::json(nullptr)},
      {"hostname", event.hostname},
      {"pid", optional_json(event.pid)},
      {"port", event.port},
      {"process", optional_json(event.process_name)},
      {"process_name", optional_json(event.process_name)},
      {"timestamp", event.timestamp},
  };
}

std::vector<QueryPair> delivery_query_pairs(const nlohmann::json& payload) { return query_pairs(payload, false); }

std::vector<QueryPair> test_request_query_pairs(const nlohmann::json& payload) { return query_pairs(payload, true); }

std::array<std::string, 2> event_to_path_segments(const WebhookEvent& event) {
  std::string parameters = "port=" + std::to_string(event.port);
  if (event.process_name) parameters += " process=" + *event.process_name;
  if (event.pid) parameters += " pid=" + std::to_string(*event.pid);
  if (event.extra && event.extra->is_object()) {
    // The order is fixed here, unlike in the JSON, where sorted members put "force" first.
    append_flag(parameters, *event.extra, "success");
    append_flag(parameters, *event.extra, "force");
  }
  return {std::string(to_string(event.event_type)), std::move(parameters)};
}

}  // namespace tarnwick::core
