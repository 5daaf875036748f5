#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "gui/bridge_routes.h"

// What travels between the GTK back end and a page's script: the message a page posts to the
// "tarnwick" handler, and the scripts that answer it and deliver events.
namespace tarnwick::gui::gtk {

// One posted call: {"id": <positive integer>, "route": "<route>", "body": <JSON value>}.
struct PageMessage {
  std::uint64_t id = 0;
  std::string route;
  std::string body;  // the body as a JSON text; empty when it was null or absent
};

core::TextResult<PageMessage> parse_page_message(std::string_view text);

// Runs before any page script: `window.__TARNWICK__ = { label: "<label>" }`.
std::string label_script(std::string_view label);

// A call into a page's script: a function body that never changes, so that the page compiles it
// once, and the named values it reads. Values travel as JSON text that the page parses: inside a
// new script each time, a long port list would be compiled anew on every update.
struct PageCall {
  std::string_view body;
  std::vector<std::pair<std::string, std::variant<std::string, std::int64_t>>> arguments;
};

// `window.__TARNWICK__.reply(id, status, value)`.
PageCall reply_call(std::uint64_t id, const BridgeAnswer& answer);

// `window.__TARNWICK__.event(name, payload)`, skipped while the page has not set up its listener.
PageCall event_call(std::string_view event, std::string_view payload_json);

}  // namespace tarnwick::gui::gtk
