/*
 * Turns lines of JSON text into requests and responses and back. Reading starts with `parse_json`,
 * which checks the nesting before it hands the text to the parser; the readers then check the
 * members one after another and stop at the first that breaks a rule. A bad request becomes the
 * response to send back, while a bad answer becomes a `Json` failure. Writing joins the members by
 * hand to fix their order and leaves only the values to the library. The library's exceptions are
 * caught here and returned as `IpcError`.
 */
#include "ipc/jsonrpc.h"

#include <array>
#include <limits>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/uuid.h"

namespace tarnwick::ipc {
namespace {

using nlohmann::json;

// What a quick scan of the text tells before and after parsing: whether it nests deeper than
// values from outside may (refused before parsing, as writing and destroying them recurses),
// and how many members the outermost object and the objects directly inside it write
// (every member writes one ':' at its object's depth).
struct Shape {
  bool too_deep = false;
  std::size_t outer_members = 0;
  std::size_t inner_members = 0;
};

// Follows only strings, brackets and colons and does not check the grammar, so the counts mean
// something only for text that also parses. For `{"id":1,"error":{"code":2}}` it finds two outer
// members and one inner.
Shape scan(std::string_view text) {
  Shape shape;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash covers exactly one character, so in `"a\":"` the middle quote does not end the
      // string and the colon is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A depth of exactly `kMaxNesting` passes. The scan stops one level above it, so the counts
      // are then incomplete.
      if (++depth > static_cast<int>(core::kMaxNesting)) {
        shape.too_deep = true;
        return shape;
      }
    } else if (c == ']' || c == '}') {
      // Unmatched closers can take the depth below zero; such text is not JSON and the parser
      // refuses it.
      --depth;
    } else if (c == ':') {
      if (depth == 1) ++shape.outer_members;
      if (depth == 2) ++shape.inner_members;
    }
  }
  return shape;
}

// Exactly one JSON value, blanks around it allowed; `callback` sees every parse event.
IpcResult<json> parse_json(std::string_view text, const json::parser_callback_t& callback = nullptr) {
  if (scan(text).too_deep) return core::fail(IpcError::json("recursion limit exceeded"));
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const json::exception& e) {
    return core::fail(IpcError::json(e.what()));
  }
}

// Compact, with non-ASCII text written as it is. `strict` throws on invalid UTF-8 instead of
// replacing it, so callers need the `try` that turns this into a failure.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }

std::string id_text(const std::optional<JsonRpcId>& id) { return id ? dump(id->to_json()) : "null"; }

// `valid` tells a refused id from a good one; the caller handles an absent id before coming here.
// The parser stores non-negative integers as unsigned, so 7 arrives that way and is made signed,
// to equal `JsonRpcId::number(7)`. 9223372036854775807 still fits the signed form;
// 9223372036854775808 stays unsigned.
std::optional<JsonRpcId> read_request_id(const json& id, bool& valid) {
  valid = true;
  switch (id.type()) {
    case json::value_t::null:
      return JsonRpcId::null();
    case json::value_t::string:
      return JsonRpcId::string(id.get<std::string>());
    case json::value_t::number_integer:
      return JsonRpcId::number(id.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      auto value = id.get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return JsonRpcId::number(static_cast<std::int64_t>(value));
      }
      return JsonRpcId::unsigned_number(value);
    }
    // Fractions, booleans, arrays and objects, and also integers beyond 64 bits, which the parser
    // stores as floating point.
    default:
      valid = false;
      return std::nullopt;
  }
}

// The reading rules of an answer: a text, a signed 64-bit integer or null.
IpcResult<JsonRpcId> read_answer_id(const json& id) {
  if (id.is_string()) return JsonRpcId::string(id.get<std::string>());
  // True for unsigned values as well, so the upper limit needs its own check. A request may carry
  // an id above it, an answer may not.
  if (id.is_number_integer()) {
    if (id.is_number_unsigned() &&
        id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return core::fail(IpcError::json("data did not match any variant of untagged enum JsonRpcId"));
    }
    return JsonRpcId::number(id.get<std::int64_t>());
  }
  if (id.is_null()) return JsonRpcId::null();
  return core::fail(IpcError::json("data did not match any variant of untagged enum JsonRpcId"));
}

IpcResult<JsonRpcError> read_error(const json& value) {
  if (!value.is_object()) return core::fail(IpcError::json("invalid type: expected struct JsonRpcError"));
  auto code = value.find("code");
  if (code == value.end()) return core::fail(IpcError::json("missing field `code`"));
  // The two number forms are compared separately, because a large unsigned value read as signed
  // would wrap: 18446744073709551615 would become -1 and pass. As it stands, 2147483647 is
  // accepted and 2147483648 is not.
  bool in_range =
      code->is_number_integer() &&
      (code->is_number_unsigned()
           ? code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
           : code->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                 code->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
  if (!in_range) return core::fail(IpcError::json("invalid value for `code`: expected i32"));
  auto message = value.find("message");
  if (message == value.end()) return core::fail(IpcError::json("missing field `message`"));
  if (!message->is_string()) return core::fail(IpcError::json("invalid type for `message`: expected a string"));
  // The cast loses nothing, as the range was checked above.
  JsonRpcError error{static_cast<std::int32_t>(code->get<std::int64_t>()), message->get<std::string>(), std::nullopt};
  // A null `data` counts as absent, and members with other names are ignored.
  if (auto data = value.find("data"); data != value.end() && !data->is_null()) error.data = *data;
  return error;
}

}  // namespace

std::string IpcError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::Json:
      return "JSON serialization error: " + detail_;
    case Kind::ConnectionRefused:
      return "Connection refused";
    case Kind::ConnectionClosed:
      return "Connection closed";
    case Kind::InvalidRequest:
      return "Invalid request: " + detail_;
    case Kind::MethodNotFound:
      return "Method not found: " + detail_;
    case Kind::Internal:
      return "Internal error: " + detail_;
    case Kind::Timeout:
      return "Timeout";
  }
  return detail_;
}

IpcError IpcError::io(std::error_code code) {
  // Values of both categories are errno numbers, which the system's text can be looked up for;
  // other categories number their errors in their own way.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return io(core::Error::os_error_text(code.value()));
  }
  return io(code.message());
}

std::optional<std::int64_t> JsonRpcId::as_number() const {
  // None for a text and for null, but also for an integer stored in the unsigned form.
  if (auto value = std::get_if<std::int64_t>(&value_)) return *value;
  return std::nullopt;
}

json JsonRpcId::to_json() const {
  return std::visit([](const auto& value) { return json(value); }, value_);
}

JsonRpcRequest JsonRpcRequest::make(std::string method, std::optional<json> params) {
  return JsonRpcRequest{"2.0", JsonRpcId::string(core::Uuid::new_v4().to_string()), std::move(method),
                        std::move(params)};
}

JsonRpcRequest JsonRpcRequest::list() { return make("list"); }

JsonRpcRequest JsonRpcRequest::notification(std::string method, json params) {
  return JsonRpcRequest{"2.0", std::nullopt, std::move(method), std::move(params)};
}

JsonRpcError JsonRpcError::method_not_found(std::string_view method) {
  return {kMethodNotFound, "Method not found: " + std::string(method), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::parse_error() {
  return error(std::nullopt, JsonRpcError{JsonRpcError::kParseError, "Parse error", std::nullopt});
}

JsonRpcResponse JsonRpcResponse::invalid_request(std::optional<JsonRpcId> id, std::string message) {
  return error(std::move(id), JsonRpcError{JsonRpcError::kInvalidRequest, std::move(message), std::nullopt});
}

// The id is read before the version and the method, so that failures of those two can carry it
// back: `{"jsonrpc":"1.0","id":7}` is answered with id 7. Broken JSON, a value that is not an
// object and an id of a wrong type are answered without one. Repeated members are not refused
// here, unlike in `parse_response`.
std::variant<JsonRpcRequest, JsonRpcResponse> parse_request(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return JsonRpcResponse::parse_error();
  json& value = *parsed;
  if (!value.is_object()) return JsonRpcResponse::invalid_request(std::nullopt, "Request must be an object");

  std::optional<JsonRpcId> id;
  // A missing id leaves `id` empty, which makes the request a notification; a null id is stored as
  // a present null.
  if (auto member = value.find("id"); member != value.end()) {
    bool valid = false;
    id = read_request_id(*member, valid);
    if (!valid) {
      return JsonRpcResponse::invalid_request(std::nullopt, "Invalid id type: must be string, number, or null");
    }
  }
  auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return JsonRpcResponse::invalid_request(std::move(id), "Invalid JSON-RPC version");
  }
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) {
    return JsonRpcResponse::invalid_request(std::move(id), "Missing method field");
  }

  // Moves the strings out of the parsed value, which is possible because no check after this point
  // needs them.
  JsonRpcRequest request{"2.0", std::move(id), std::move(method->get_ref<std::string&>()), std::nullopt};
  // Any JSON type is accepted; judging the params is left to the caller.
  if (auto params = value.find("params"); params != value.end()) request.params = std::move(*params);
  return request;
}

namespace {

// The name of a member of the response, or of its error object, that the text repeats.
// Only called when the text holds more members than the parsed value, as the slower parse
// with a callback is needed to tell which ones repeat.
std::string repeated_member(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kResponseMembers{"jsonrpc", "id", "result", "error"};
  static constexpr std::array<std::string_view, 3> kErrorMembers{"code", "message", "data"};
  std::string duplicate;
  std::string top_member;
  std::array<bool, 4> seen_response{};
  std::array<bool, 3> seen_error{};
  // Keeps the first repeated name and passes over names that are not in the list.
  auto mark = [&duplicate](const auto& names, auto& seen, const std::string& key) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != key) continue;
      if (seen[i] && duplicate.empty()) duplicate = key;
      seen[i] = true;
    }
  };
  // The parser gives keys of the outermost object depth 1 and keys of an object directly inside it
  // depth 2. A nested object's start is reported at the depth around it, hence 1. Inner keys come
  // without their parent's name, so `top_member` remembers it.
  json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      top_member = parsed.get<std::string>();
      mark(kResponseMembers, seen_response, top_member);
    } else if (event == json::parse_event_t::object_start && depth == 1) {
      // Marks start afresh with each inner object, so a name repeats only within one object.
      seen_error = {};
    } else if (event == json::parse_event_t::key && depth == 2 && top_member == "error") {
      mark(kErrorMembers, seen_error, parsed.get<std::string>());
    }
    // Keeps every value; the callback is there to watch, not to filter.
    return true;
  };
  (void)parse_json(line, callback);
  // Empty when the repetition lies elsewhere, such as inside `result` or in an unknown member, and
  // the answer is then accepted.
  return duplicate;
}

}  // namespace

// The parsed object keeps one member per name, so a repetition shows as more colons than members.
// `{"jsonrpc":"2.0","id":1,"id":2}` writes three and keeps two, which starts the slower search,
// and that reports `id`. The checks after this work on the parsed value alone.
IpcResult<JsonRpcResponse> parse_response(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return core::fail(parsed.error());
  if (parsed->is_object()) {
    // The response's own members, and those of its error object, may each appear only once.
    std::size_t inner = 0;
    for (const json& member : *parsed) inner += member.is_object() ? member.size() : 0;
    Shape shape = scan(line);
    if (shape.outer_members != parsed->size() || shape.inner_members != inner) {
      if (std::string duplicate = repeated_member(line); !duplicate.empty()) {
        return core::fail(IpcError::json("duplicate field `" + duplicate + "`"));
      }
    }
  }
  json& value = *parsed;
  if (!value.is_object()) return core::fail(IpcError::json("invalid type: expected struct JsonRpcResponse"));

  // Must be a string, but its text is not compared with "2.0"; it is handed on to the response.
  auto version = value.find("jsonrpc");
  if (version == value.end()) return core::fail(IpcError::json("missing field `jsonrpc`"));
  if (!version->is_string()) return core::fail(IpcError::json("invalid type for `jsonrpc`: expected a string"));

  std::optional<JsonRpcId> id;
  // A null id, result or error is treated like a missing one. An answer with both a result and an
  // error, or with neither, is still accepted.
  if (auto member = value.find("id"); member != value.end() && !member->is_null()) {
    auto read = read_answer_id(*member);
    if (!read) return core::fail(read.error());
    id = *read;
  }
  std::optional<json> result;
  if (auto member = value.find("result"); member != value.end() && !member->is_null()) result = std::move(*member);
  std::optional<JsonRpcError> error;
  if (auto member = value.find("error"); member != value.end() && !member->is_null()) {
    auto read = read_error(*member);
    if (!read) return core::fail(read.error());
    error = *read;
  }
  // `version` is still valid here: moving the result out empties that member but removes nothing
  // from the object.
  return JsonRpcResponse(std::move(id), std::move(result), std::move(error), version->get<std::string>());
}

// An absent id leaves the member out, which marks a notification, while a null id is written as
// `"id":null`. The order is fixed as jsonrpc, id, method, params; an `nlohmann::json` object would
// sort the names.
IpcResult<std::string> serialize(const JsonRpcRequest& request) {
  try {
    std::string text = "{\"jsonrpc\":" + dump(request.jsonrpc);
    if (request.id) text += ",\"id\":" + dump(request.id->to_json());
    text += ",\"method\":" + dump(request.method);
    if (request.params) text += ",\"params\":" + dump(*request.params);
    text += '}';
    return text;
  } catch (const json::exception& e) {
    return core::fail(IpcError::json(e.what()));
  }
}

IpcResult<std::string> serialize(const JsonRpcError& error) {
  try {
    std::string text = "{\"code\":" + std::to_string(error.code) + ",\"message\":" + dump(error.message);
    if (error.data) text += ",\"data\":" + dump(*error.data);
    text += '}';
    return text;
  } catch (const json::exception& e) {
    return core::fail(IpcError::json(e.what()));
  }
}

IpcResult<std::string> serialize(const JsonRpcResponse& response) {
  try {
    // An absent id and a null id are written alike.
    std::string text = "{\"jsonrpc\":" + dump(response.jsonrpc()) + ",\"id\":" + id_text(response.id());
    if (response.result()) text += ",\"result\":" + dump(*response.result());
    // `success_serialized` leaves `result()` empty, so just one "result" is written. The text goes
    // in unchecked: it must already be one JSON value without line feeds, or it would break the
    // one-line message.
    if (response.serialized_result()) {
      text += ",\"result\":";
      text += *response.serialized_result();
    }
    if (response.error()) {
      // This overload catches its own exceptions, so its failure has to be passed on by hand.
      auto error = serialize(*response.error());
      if (!error) return core::fail(error.error());
      text += ",\"error\":" + *error;
    }
    text += '}';
    return text;
  } catch (const json::exception& e) {
    return core::fail(IpcError::json(e.what()));
  }
}

// Tells an absent id, `None`, from a present null, `Some(Null)`, which look alike in a response's
// JSON. The last branch covers both the signed and the unsigned number.
std::string debug_string(const JsonRpcRequest& request) {
  std::string text = "JsonRpcRequest { jsonrpc: " + core::text::debug_quote(request.jsonrpc) + ", id: ";
  if (!request.id) {
    text += "None";
  } else if (request.id->is_null()) {
    text += "Some(Null)";
  } else if (const std::string* s = request.id->as_string()) {
    text += "Some(String(" + core::text::debug_quote(*s) + "))";
  } else {
    text += "Some(Number(" + core::compact_json(request.id->to_json()) + "))";
  }
  text += ", method: " + core::text::debug_quote(request.method) + ", params: ";
  text += request.params ? "Some(" + core::compact_json(*request.params) + ")" : "None";
  return text + " }";
}

std::string debug_string(const JsonRpcError& error) {
  std::string text = "JsonRpcError { code: " + std::to_string(error.code) +
                     ", message: " + core::text::debug_quote(error.message) + ", data: ";
  text += error.data ? "Some(" + core::compact_json(*error.data) + ")" : "None";
  return text + " }";
}

// Relies on `trim` returning a view into the same buffer: the end of the trimmed part, measured
// from the start of `line`, is the length to keep. For " {} \r\n" the trimmed part starts at 1 and
// has 2 characters, so the first 3 stay.
std::string_view trim_line_end(std::string_view line) {
  std::string_view kept = core::text::trim(line);
  // A blank line has no trimmed part to measure from, so it gives an empty view at the line's
  // start.
  if (kept.empty()) return line.substr(0, 0);
  return line.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - line.data()));
}

}  // namespace tarnwick::ipc
