/*
 * Turns one request from a page into a call on the host and one answer with a status and a JSON
 * body. The route is split at its slashes, and its first part and part count pick the branch.
 * Commands may be answered later, through a reply that the handler keeps; the other routes answer
 * before the dispatcher returns. Window operations and opening an address are checked for
 * permission before the host acts, and failures carry their text as a JSON string.
 */
#include "gui/bridge_routes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "gui/capability.h"

namespace tarnwick::gui {

namespace {

using Json = nlohmann::json;

BridgeAnswer failure(int status, std::string_view text) { return {status, json_string(text)}; }

BridgeAnswer done() { return {200, "null"}; }

// Keeps empty parts, so "window//close" gives "window", "" and "close", and an empty route gives
// one empty part; the dispatcher refuses those. The parts are views into the route and must not
// outlive it.
std::vector<std::string_view> split(std::string_view route) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = route.find('/');
    parts.push_back(route.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    route.remove_prefix(slash + 1);
  }
}

// Answers one invocation exactly once: a handler that drops its reply unanswered still gets the
// page an answer, so no call waits for ever.
class InvokeAnswer {
 public:
  InvokeAnswer(std::string command, std::function<void(BridgeAnswer)> answer)
      : command_(std::move(command)), answer_(std::move(answer)) {}
  // Runs when the last copy of the reply is gone; after a real answer, give ignores this one.
  ~InvokeAnswer() { give(failure(500, "command " + command_ + " ended without an answer")); }

  void give(BridgeAnswer answer) {
    // The exchange returns the old value, so only the first caller sees false and answers, even
    // when two threads reply at once.
    if (!answered_.exchange(true)) answer_(std::move(answer));
  }

 private:
  std::string command_;
  std::function<void(BridgeAnswer)> answer_;
  std::atomic<bool> answered_{false};
};

// Event names go into stream frames as they are: a line break or other mark could end the
// "event:" line and make up frames of its own.
bool plain_event_name(std::string_view name) {
  static constexpr std::string_view kMarks = "-_.:";
  // An empty name would pass, so callers must rule it out first, as the dispatcher does for empty
  // route parts.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

std::string too_deep(const std::string& what) { return what + ": " + core::too_deep_text(); }

// A request's body as JSON; an empty body is `empty`.
core::Result<Json, core::JsonRefusal> body_json(const std::string& body, Json empty) {
  // Empty text is not valid JSON, so it has to be caught before parsing: a command without a body
  // gets {} and an event gets null.
  if (body.empty()) return empty;
  return core::parse_within(body);
}

void invoke(const BridgeHost& host, const BridgeRequest& request, const std::string& command,
            std::function<void(BridgeAnswer)> answer) {
  auto parsed = body_json(request.body, Json::object());
  if (!parsed && parsed.error() == core::JsonRefusal::TooDeep) {
    return answer(failure(400, too_deep("invalid args for command `" + command + "`")));
  }
  if (!parsed || !parsed->is_object()) {
    return answer(failure(400, "invalid args for command `" + command + "`: the arguments are not a JSON object"));
  }
  Json args = std::move(*parsed);
  // The answer is moved only here, after the early refusals above that still call it directly. The
  // reply below shares ownership, so this object lives as long as a handler holds the reply.
  auto once = std::make_shared<InvokeAnswer>(command, std::move(answer));
  Invocation invocation{command, std::move(args), request.window, [once](Reply reply) {
                          // A successful body is passed on as it is, so it must already be JSON;
                          // an error body is plain text and gets quoted by failure.
                          once->give(reply.ok ? BridgeAnswer{200, std::move(reply.body)} : failure(400, reply.body));
                        }};
  // A handler that returns false has not taken the command. If it replied all the same, that reply
  // stands and the 404 is dropped.
  if (!host.commands || !host.commands(invocation)) once->give(failure(404, "command " + command + " not found"));
}

BridgeAnswer window_operation(const BridgeHost& host, const BridgeRequest& request, const std::string& label,
                              const std::string& name) {
  const std::optional<WindowOperation> operation = parse_window_operation(name);
  // Both the calling window and the target must be covered. This comes before the lookup below, so
  // a refused caller gets 403 whether or not the target exists.
  if (!window_covered(request.window) || !window_covered(label) || !operation) {
    return failure(403, "operation " + name + " is not permitted on window " + label);
  }
  if (!host.has_window(label)) return failure(404, window_not_found(label));
  WindowCall call{label, *operation, {}};
  if (*operation == WindowOperation::SetSize) {
    // A body that does not parse becomes null, which has no members, so it ends in the same 400 as
    // a missing width or height.
    const Json body = core::parse_within(request.body).value_or(Json());
    const auto width = number_member(body, "width");
    const auto height = number_member(body, "height");
    if (!width || !height || *width < 0 || *height < 0) {
      return failure(400, "set-size needs a non-negative width and height");
    }
    call.size = {*width, *height};
  }
  if (auto performed = host.window_operation(call); !performed) return failure(400, performed.error());
  return done();
}

BridgeAnswer open(const BridgeHost& host, const BridgeRequest& request) {
  // The body is the address, as a JSON string or as plain text.
  std::string address = request.body;
  // Text that does not parse, or parses to something other than a string, stays as it came. The
  // check below sees the unquoted address, the same one that is handed to the host.
  if (auto parsed = core::parse_within(request.body); parsed && parsed->is_string())
    address = parsed->get<std::string>();
  if (!window_covered(request.window) || !open_allowed(address)) {
    return failure(403, "not permitted to open: " + address);
  }
  host.open(address);
  return done();
}

}  // namespace

std::optional<WindowOperation> parse_window_operation(std::string_view name) {
  using enum WindowOperation;
  // The array size must match the number of rows: with fewer rows, the spare entries would have an
  // empty name that matches "".
  static constexpr std::array<std::pair<std::string_view, WindowOperation>, 9> kNames = {{
      {"center", Center},
      {"close", Close},
      {"hide", Hide},
      {"maximize", Maximize},
      {"minimize", Minimize},
      {"set-focus", SetFocus},
      {"set-size", SetSize},
      {"start-dragging", StartDragging},
      {"toggle-maximize", ToggleMaximize},
  }};
  for (const auto& [text, operation] : kNames) {
    if (name == text) return operation;
  }
  return std::nullopt;
}

std::optional<double> number_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  // Numbers in quotes do not count: {"width": "800"} gives nothing, while 800 and 800.5 are both
  // taken.
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string json_string(std::string_view text) { return core::compact_json(Json(std::string(text))); }

void answer_bridge(const BridgeHost& host, const BridgeRequest& request, std::function<void(BridgeAnswer)> answer) {
  const std::vector<std::string_view> parts = split(request.route);
  // The count must match exactly, so "invoke/a/b" is no invoke route and ends in the 404 at the
  // bottom. The count is tested before parts[0] is compared.
  const auto named = [&](std::string_view kind, std::size_t count) {
    if (parts.size() != count || parts[0] != kind) return false;
    for (std::string_view part : parts) {
      if (part.empty()) return false;
    }
    return true;
  };
  // The command is copied into a string because it may be needed after the request, which the
  // parts point into, has gone.
  if (named("invoke", 2)) return invoke(host, request, std::string(parts[1]), std::move(answer));
  if (named("emit", 2)) {
    if (!plain_event_name(parts[1])) {
      return answer(failure(400, "an event name holds only letters, digits, \"-\", \"_\", \".\" and \":\""));
    }
    auto payload = body_json(request.body, Json());
    if (!payload && payload.error() == core::JsonRefusal::TooDeep) return answer(failure(400, too_deep("the payload")));
    if (!payload) return answer(failure(400, "the payload is not JSON"));
    // The payload is written out again from the parsed value, so the host gets compact JSON and
    // not the page's own text.
    host.emit(parts[1], core::compact_json(*payload));
    return answer(done());
  }
  if (named("window", 3)) {
    return answer(window_operation(host, request, std::string(parts[1]), std::string(parts[2])));
  }
  if (named("version", 1)) return answer({200, json_string(host.version)});
  if (named("open", 1)) return answer(open(host, request));
  answer(failure(404, "unknown bridge route: " + request.route));
}

}  // namespace tarnwick::gui
