#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/history/database.h"
#include "core/net/http_client.h"
#include "core/webhook/config.h"
#include "core/webhook/event.h"

// One configured webhook ready to send: HTTP with retries, one row per delivery in
// `webhook_logs`.
namespace tarnwick::core {

// The result of one delivery or one attempt.
struct WebhookResponse {
  bool success = false;  // status 200 to 299, or the event was filtered out
  std::optional<std::int32_t> status_code;
  std::optional<std::string> body;     // lossy UTF-8; absent when it could not be read
  std::optional<std::string> message;  // "事件被过滤" when the sender did not want the event

  bool operator==(const WebhookResponse&) const = default;
};

// The wait before attempt `attempt` (1 and up) of a delivery: `initial_delay_ms`, then growing
// by `backoff_multiplier` per attempt up to `max_delay_ms`, in whole milliseconds.
std::chrono::milliseconds retry_delay(const WebhookConfig& config, std::uint32_t attempt);

// One configured webhook ready to send. Immutable once built; shared by the service and the
// deliveries still running, which may use it from several threads at once.
class WebhookSender {
 public:
  // Builds the HTTP client; each attempt may take `timeout_secs`. A client that cannot be
  // built is a `Config` error "创建 HTTP 客户端失败: " + the client's text.
  static Result<WebhookSender> make(WebhookConfig config);
  // The same with another limit per attempt (connecting, sending and reading together).
  static Result<WebhookSender> make(WebhookConfig config, std::chrono::milliseconds attempt_timeout);

  // The same sender, recording its deliveries in `db`.
  WebhookSender with_db(std::shared_ptr<Database> db) &&;

  const WebhookConfig& config() const { return config_; }
  const std::shared_ptr<Database>& db() const { return db_; }

  // The JSON payload for this webhook: always the generic one.
  nlohmann::json format_payload(const WebhookEvent& event) const;

  // Delivers one event: the filter, the delivery row, up to `max_retries` retries after the
  // retry delays, and the row's outcome. Blocks the calling thread for the whole delivery.
  // Success or failure of the receiver is a `WebhookResponse`; an `Error` means no attempt got
  // an answer (or the row could not be written).
  Result<WebhookResponse> send_with_retry(const WebhookEvent& event) const;

  // One attempt: one request and its answer (any status).
  Result<WebhookResponse> send_internal(const WebhookEvent& event) const;

 private:
  WebhookSender(WebhookConfig config, std::chrono::milliseconds timeout, http::Client client)
      : config_(std::move(config)), timeout_(timeout), client_(std::move(client)) {}

  WebhookConfig config_;
  std::chrono::milliseconds timeout_;
  http::Client client_;
  std::shared_ptr<Database> db_;
};

}  // namespace tarnwick::core
