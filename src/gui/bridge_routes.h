#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "gui/shell.h"

// The pages' bridge requests, answered the same way by every back end: which route does what,
// which window may call which built-in operation, and the status and JSON value of each answer.
namespace tarnwick::gui {

// One request from a page. `route` is "invoke/<command>", "emit/<event>",
// "window/<label>/<operation>", "version" or "open"; `body` is the request's text as sent
// (empty when there is none).
struct BridgeRequest {
  std::string route;
  std::string body;
  std::string window;  // the label of the calling window
};

// The answer: an HTTP status (200, 400 rejection, 403 not permitted, 404 unknown) and its JSON
// text (the result on 200, kept as the command wrote it; the error text as a JSON string
// otherwise).
struct BridgeAnswer {
  int status = 200;
  std::string json;
};

// The operations that a page may call on a window ("window/<label>/<operation>"); the
// capability grants these and no other (show, set-position, ... are refused).
enum class WindowOperation {
  Center,
  Close,
  Hide,
  Maximize,
  Minimize,
  SetFocus,
  SetSize,
  StartDragging,
  ToggleMaximize
};

// The operation a route names ("set-size"), exactly as written; none for any other name.
std::optional<WindowOperation> parse_window_operation(std::string_view name);

// A window operation that passed the permission check, on a window that exists.
struct WindowCall {
  std::string label;
  WindowOperation operation = WindowOperation::Hide;
  Size size;  // for `SetSize`
};

// What a back end lends the routes. Every member is called on the thread that handles the
// request; `open` must not block it.
struct BridgeHost {
  std::string version;
  CommandHandler commands;
  std::function<bool(std::string_view label)> has_window;
  std::function<core::TextResult<void>(const WindowCall& call)> window_operation;
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  std::function<void(const std::string& address)> open;
};

// Answers `request` through `answer`, exactly once: at once, or later from the thread of the
// command handler's reply for "invoke".
void answer_bridge(const BridgeHost& host, const BridgeRequest& request, std::function<void(BridgeAnswer)> answer);

// The member `name` of a JSON object when it is a number.
std::optional<double> number_member(const nlohmann::json& object, const char* name);

// A text as a JSON string, invalid UTF-8 replaced: the form of every error answer.
std::string json_string(std::string_view text);

}  // namespace tarnwick::gui
