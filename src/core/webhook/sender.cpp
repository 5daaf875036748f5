/*
 * Turns one webhook event into HTTP requests and keeps its log row in step. send_with_retry
 * filters the event, inserts the row, then calls send_internal up to max_retries + 1 times,
 * sleeping for retry_delay between calls. send_internal rebuilds the request for each attempt and
 * returns a non-2xx status as a response, while a request without an answer is an Error. That
 * split lets the retry loop keep the last real answer apart from the last error text.
 */
#include "core/webhook/sender.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/history/records.h"
#include "core/webhook/delivery_url.h"
#include "core/webhook/payload.h"

namespace tarnwick::core {

namespace {

// A method is an HTTP token (RFC 9110).
bool is_token(std::string_view method) {
  // std::all_of holds for an empty range, so an empty method has to be refused separately.
  if (method.empty()) return false;
  return std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::chrono::milliseconds retry_delay(const WebhookConfig& config, std::uint32_t attempt) {
  if (attempt <= 1) return std::chrono::milliseconds(config.initial_delay_ms);
  // With 1000 ms and a multiplier of 2, attempt 3 waits 1000 * 2^2 = 4000 ms; attempt 6 grows to
  // 32000 ms, which a cap of 30000 ms cuts.
  const double grown = static_cast<double>(config.initial_delay_ms) *
                       std::pow(config.backoff_multiplier, static_cast<double>(attempt - 1));
  // Written so that a multiplier giving no number (NaN) also ends at the cap, and the cap
  // itself stays within the range of a wait.
  const double limit = std::min(static_cast<double>(config.max_delay_ms), 9.0e18);
  const double capped = grown < limit ? grown : limit;
  return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

Result<WebhookSender> WebhookSender::make(WebhookConfig config) {
  // Read before config is moved, because the order in which one call's arguments are evaluated is
  // not fixed.
  const std::chrono::seconds timeout(config.timeout_secs);
  return make(std::move(config), timeout);
}

Result<WebhookSender> WebhookSender::make(WebhookConfig config, std::chrono::milliseconds attempt_timeout) {
  TextResult<http::Client> client = http::Client::make();
  if (!client) return fail(Error::config("创建 HTTP 客户端失败: " + client.error()));
  return WebhookSender(std::move(config), attempt_timeout, std::move(*client));
}

// Needs an rvalue, as in std::move(*sender).with_db(db), and leaves the old object moved from.
WebhookSender WebhookSender::with_db(std::shared_ptr<Database> db) && {
  db_ = std::move(db);
  return std::move(*this);
}

nlohmann::json WebhookSender::format_payload(const WebhookEvent& event) const { return format_generic(event); }

Result<WebhookResponse> WebhookSender::send_with_retry(const WebhookEvent& event) const {
  // Comes before the insert, so a filtered event leaves no row.
  if (!config_.should_send(event.event_type, event.port)) {
    return WebhookResponse{true, std::nullopt, std::nullopt, "事件被过滤"};
  }

  std::optional<std::int64_t> row;
  if (db_) {
    WebhookLogEntry entry = WebhookLogEntry::make(to_string(event.event_type), event.port, config_.url);
    entry.process_name = event.process_name;
    Result<std::int64_t> id = entry.insert(*db_);
    if (!id) return fail(id.error());
    row = *id;
  }
  // Updates of the row are best effort: a delivery goes on whether or not its record changes.
  auto record_failure = [&](const std::string& error, std::uint32_t retries,
                            const std::optional<WebhookResponse>& answer) {
    if (!row) return;
    (void)WebhookLogEntry::mark_failed(*db_, *row, error, static_cast<std::int32_t>(retries),
                                       answer ? answer->status_code : std::nullopt,
                                       answer ? answer->body : std::nullopt);
  };

  std::string last_error;
  std::optional<WebhookResponse> last_answer;
  for (std::uint32_t attempt = 0; attempt <= config_.max_retries; ++attempt) {
    if (attempt >= 1) {
      std::this_thread::sleep_for(retry_delay(config_, attempt));
      // Written after the wait and just before the retry: the count names the attempt about to
      // run, while the error and answer come from earlier ones.
      record_failure(last_error, attempt, last_answer);
    }
    Result<WebhookResponse> result = send_internal(event);
    if (!result) {
      // last_answer stays as it is, so after a 503 and then a timeout the row and the result still
      // carry the 503.
      last_error = result.error().to_string();
      continue;
    }
    if (result->success) {
      if (row) (void)WebhookLogEntry::mark_completed(*db_, *row, result->status_code.value_or(0), result->body);
      return std::move(*result);
    }
    last_error = "HTTP " + std::to_string(result->status_code.value_or(0));
    last_answer = std::move(*result);
  }

  // Records the final attempt's failure, which no further pass of the loop would write; with
  // max_retries 0 it is the only failure update.
  record_failure(last_error, config_.max_retries, last_answer);
  if (last_answer) return std::move(*last_answer);
  return fail(Error::webhook("重试 " + std::to_string(config_.max_retries) + " 次后仍失败: " + last_error));
}

Result<WebhookResponse> WebhookSender::send_internal(const WebhookEvent& event) const {
  const nlohmann::json payload = format_payload(event);

  // " post\t" becomes "POST", so the GET and HEAD comparisons below need only one spelling.
  const std::string method = text::to_upper(text::trim(config_.method));
  if (!is_token(method)) return fail(Error::config_error("无效的 HTTP method: " + config_.method));

  const bool is_get = method == "GET";
  const std::string param_type = is_get ? text::to_lower(text::trim(config_.param_type)) : std::string();
  Result<std::string> address = delivery_url(config_.url, is_get, param_type, event, payload);
  if (!address) return core::fail(std::move(address).error());
  http::Request request{method, std::move(*address), std::nullopt, "application/json", timeout_, std::nullopt};
  // GET carries the event in its address instead, and HEAD goes out without a body.
  if (!is_get && method != "HEAD") request.body = compact_json(payload);
  TextResult<http::Response> answer = client_.send(request);
  if (!answer) return fail(Error::webhook("请求失败: " + answer.error()));
  WebhookResponse response;
  response.status_code = static_cast<std::int32_t>(answer->status);
  response.success = answer->status >= 200 && answer->status <= 299;
  // An answer whose body broke off still counts as answered, without a body.
  if (answer->body) response.body = text::from_utf8_lossy(*answer->body);
  return response;
}

}  // namespace tarnwick::core
