#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/base/result.h"

// The JSON-RPC 2.0 messages of the service socket, for both ends. Every message travels as
// one line: its compact JSON text and one line feed. Generic values (params, results) are
// `nlohmann::json`, whose objects write their members sorted by name.
namespace tarnwick::ipc {

// Why a call of the socket library failed.
class IpcError {
 public:
  enum class Kind { Io, Json, ConnectionRefused, ConnectionClosed, InvalidRequest, MethodNotFound, Internal, Timeout };

  static IpcError io(std::string text) { return IpcError(Kind::Io, std::move(text)); }
  // The operating system's text for system errors, the library's message otherwise.
  static IpcError io(std::error_code code);
  static IpcError json(std::string text) { return IpcError(Kind::Json, std::move(text)); }
  static IpcError connection_refused() { return IpcError(Kind::ConnectionRefused, {}); }
  static IpcError connection_closed() { return IpcError(Kind::ConnectionClosed, {}); }
  static IpcError invalid_request(std::string text) { return IpcError(Kind::InvalidRequest, std::move(text)); }
  static IpcError method_not_found(std::string text) { return IpcError(Kind::MethodNotFound, std::move(text)); }
  static IpcError internal(std::string text) { return IpcError(Kind::Internal, std::move(text)); }
  static IpcError timeout() { return IpcError(Kind::Timeout, {}); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "IO error: ...", "JSON serialization error: ...", "Connection refused", ...
  std::string to_string() const;

 private:
  IpcError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <typename T>
using IpcResult = core::Result<T, IpcError>;

// A request id: a text, an integer or null.
class JsonRpcId {
 public:
  static JsonRpcId string(std::string text) { return JsonRpcId(std::move(text)); }
  static JsonRpcId number(std::int64_t value) { return JsonRpcId(value); }
  // An integer id above the signed 64-bit range, which a request may carry; it is echoed
  // unchanged.
  static JsonRpcId unsigned_number(std::uint64_t value) { return JsonRpcId(value); }
  static JsonRpcId null() { return JsonRpcId(nullptr); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  std::optional<std::int64_t> as_number() const;

  nlohmann::json to_json() const;
  friend bool operator==(const JsonRpcId&, const JsonRpcId&) = default;

 private:
  template <typename V>
  explicit JsonRpcId(V value) : value_(std::move(value)) {}
  std::variant<std::nullptr_t, std::int64_t, std::uint64_t, std::string> value_;
};

// A request, or without id a notification (which is never answered).
struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::optional<JsonRpcId> id;
  std::string method;
  std::optional<nlohmann::json> params;  // a present null stays present

  // A request with a fresh random version-4 UUID text as id.
  static JsonRpcRequest make(std::string method, std::optional<nlohmann::json> params = std::nullopt);
  // `make("list")`: the service probe.
  static JsonRpcRequest list();
  // A server-to-client notification: no id, params always present.
  static JsonRpcRequest notification(std::string method, nlohmann::json params);

  friend bool operator==(const JsonRpcRequest&, const JsonRpcRequest&) = default;
};

struct JsonRpcError {
  // The codes that JSON-RPC 2.0 reserves for these failures.
  static constexpr std::int32_t kParseError = -32700;
  static constexpr std::int32_t kInvalidRequest = -32600;
  static constexpr std::int32_t kMethodNotFound = -32601;
  static constexpr std::int32_t kInvalidParams = -32602;
  static constexpr std::int32_t kInternalError = -32603;

  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;

  static JsonRpcError invalid_params(std::string message) { return {kInvalidParams, std::move(message), std::nullopt}; }
  static JsonRpcError method_not_found(std::string_view method);
  static JsonRpcError internal_error(std::string message) { return {kInternalError, std::move(message), std::nullopt}; }

  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

class JsonRpcResponse {
 public:
  JsonRpcResponse(std::optional<JsonRpcId> id, std::optional<nlohmann::json> result, std::optional<JsonRpcError> error,
                  std::string jsonrpc = "2.0")
      : jsonrpc_(std::move(jsonrpc)), id_(std::move(id)), result_(std::move(result)), error_(std::move(error)) {}

  static JsonRpcResponse success(std::optional<JsonRpcId> id, nlohmann::json result) {
    return JsonRpcResponse(std::move(id), std::move(result), std::nullopt);
  }
  static JsonRpcResponse error(std::optional<JsonRpcId> id, JsonRpcError error) {
    return JsonRpcResponse(std::move(id), std::nullopt, std::move(error));
  }
  // A success whose result is already compact JSON text, written as it is. An answer that
  // is sent often and changes rarely (the service's port list) is serialised once, not per
  // request; the text is shared, not copied.
  static JsonRpcResponse success_serialized(std::optional<JsonRpcId> id,
                                            std::shared_ptr<const std::string> result_json) {
    JsonRpcResponse response(std::move(id), std::nullopt, std::nullopt);
    response.serialized_result_ = std::move(result_json);
    return response;
  }
  // `kParseError` "Parse error", without id.
  static JsonRpcResponse parse_error();
  // `kInvalidRequest` with `message`.
  static JsonRpcResponse invalid_request(std::optional<JsonRpcId> id, std::string message);

  const std::string& jsonrpc() const { return jsonrpc_; }
  const std::optional<JsonRpcId>& id() const { return id_; }
  const std::optional<nlohmann::json>& result() const { return result_; }
  const std::optional<JsonRpcError>& error() const { return error_; }
  // The result text of `success_serialized` (then `result()` is none).
  const std::shared_ptr<const std::string>& serialized_result() const { return serialized_result_; }

  friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;

 private:
  std::string jsonrpc_;
  std::optional<JsonRpcId> id_;
  std::optional<nlohmann::json> result_;
  std::optional<JsonRpcError> error_;
  std::shared_ptr<const std::string> serialized_result_;
};

// One received line (its line end already removed) as a validated request, or as the error
// response to send back instead. Never fails otherwise.
std::variant<JsonRpcRequest, JsonRpcResponse> parse_request(std::string_view line);

// Reads an answer line (line end already removed) as a response; a `Json` error when it is
// not exactly one JSON object of that form.
IpcResult<JsonRpcResponse> parse_response(std::string_view line);

// The compact JSON texts, without the line feed. They fail (`Json`) only for text that is
// not valid UTF-8.
IpcResult<std::string> serialize(const JsonRpcRequest& request);
IpcResult<std::string> serialize(const JsonRpcResponse& response);
IpcResult<std::string> serialize(const JsonRpcError& error);

// Renderings for log lines.
std::string debug_string(const JsonRpcRequest& request);
std::string debug_string(const JsonRpcError& error);

// The line without its trailing White_Space characters (the "\r" of "\r\n" included);
// leading blanks stay.
std::string_view trim_line_end(std::string_view line);

}  // namespace tarnwick::ipc
