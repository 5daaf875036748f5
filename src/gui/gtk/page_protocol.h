#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

core::Result<PageMessage, std::string> parse_page_message(std::string_view text);

// Runs before any page script: `window.__TARNWICK__ = { label: "<label>" }`.
std::string label_script(std::string_view label);

// `window.__TARNWICK__.reply(id, status, value)`.
std::string reply_script(std::uint64_t id, const BridgeAnswer& answer);

// `window.__TARNWICK__.event(name, payload)`, skipped while the page has not set up its listener.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace tarnwick::gui::gtk
