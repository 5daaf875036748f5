/*
 * Checks what a page posts and turns it into a PageMessage, and builds the scripts going back,
 * whose changing values travel as arguments beside a fixed body.
 */
#include "gui/gtk/page_protocol.h"

#include <nlohmann/json.hpp>

#include "core/base/json.h"

namespace tarnwick::gui::gtk {

namespace {
using Json = nlohmann::json;
}

core::TextResult<PageMessage> parse_page_message(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is no object and so fails
  // the next check.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return core::fail("a bridge message is not a JSON object");
  const auto id = message.find("id");
  // Only a literal such as 7 passes: -7, 7.0 and "7" are not unsigned integers to the parser.
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) {
    return core::fail("a bridge message has no positive integer id");
  }
  const auto route = message.find("route");
  if (route == message.end() || !route->is_string()) return core::fail("a bridge message has no route");
  PageMessage parsed{id->get<std::uint64_t>(), route->get<std::string>(), {}};
  const auto body = message.find("body");
  // An empty string still counts as a body and becomes the two characters "".
  if (body != message.end() && !body->is_null()) {
    parsed.body = core::compact_json(*body);
  }
  return parsed;
}

std::string label_script(std::string_view label) {
  return "window.__TARNWICK__ = { label: " + json_string(label) + " };";
}

PageCall reply_call(std::uint64_t id, const BridgeAnswer& answer) {
  // The arguments hold no unsigned type, hence the cast.
  return {"window.__TARNWICK__.reply(id, status, JSON.parse(json));",
          {{"id", static_cast<std::int64_t>(id)}, {"status", std::int64_t{answer.status}}, {"json", answer.json}}};
}

PageCall event_call(std::string_view event, std::string_view payload_json) {
  // An event that finds no listener is dropped, not queued.
  return {
      "if (window.__TARNWICK__ && typeof window.__TARNWICK__.event === \"function\")"
      " window.__TARNWICK__.event(name, JSON.parse(json));",
      {{"name", std::string(event)}, {"json", std::string(payload_json)}}};
}

}  // namespace tarnwick::gui::gtk
