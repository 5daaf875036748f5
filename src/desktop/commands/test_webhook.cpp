/*
 * Builds one HTTP request from a caller's address, method and JSON payload, sends it, and turns
 * what comes back into a JSON answer. The upper-cased method decides where the payload travels: in
 * the query for GET, in the body otherwise. Failing to make the client or to get an answer is an
 * error, while a status such as 404 is still an answer and merely makes "success" false.
 */
#include "desktop/commands/test_webhook.h"

#include <chrono>

#include "core/base/json.h"
#include "core/base/percent_encoding.h"
#include "core/base/text.h"
#include "core/net/http_client.h"
#include "core/webhook/payload.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kTestTimeout{10};

// The address with the payload's pairs appended after "?", or after "&" when it holds a "?"
// anywhere already; nothing else of it changes.
std::string with_query(std::string url, const Json& payload) {
  const std::vector<core::QueryPair> pairs = core::test_request_query_pairs(payload);
  // Returning early keeps a dangling "?" or "&" off the address when the payload yields no pairs.
  if (pairs.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + core::encode_query_pairs(pairs, core::PercentEncodeSet::Component);
}

}  // namespace

namespace commands {

std::string test_method(const std::optional<std::string>& method) {
  return core::text::to_upper(method.value_or("POST"));
}

CommandResult test_webhook(Desktop&, std::string url, const std::optional<std::string>& method, const Json& payload) {
  const std::string verb = test_method(method);
  auto client = core::http::Client::make();
  if (!client) return core::fail("创建 HTTP 客户端失败: " + client.error());

  core::http::Request request;
  request.timeout = kTestTimeout;
  request.max_body_bytes = core::http::kCommandAnswerLimit;
  if (verb == "GET") {
    request.method = verb;
    request.url = with_query(std::move(url), payload);
  } else {
    request.method = verb == "PUT" || verb == "PATCH" || verb == "DELETE" ? verb : "POST";
    request.url = std::move(url);
    request.body = core::compact_json(payload);
  }
  auto answered = client->send(request);
  if (!answered) return core::fail("Webhook 请求失败: " + answered.error());
  const long status = answered->status;
  // The body can be absent although a status arrived, and then reads as "". Bytes are made valid
  // UTF-8 first because nlohmann's dump throws on invalid text by default.
  return answer(Json{{"response", core::text::from_utf8_lossy(answered->body.value_or(""))},
                     {"statusCode", status},
                     {"success", status >= 200 && status <= 299}});
}

}  // namespace commands

}  // namespace tarnwick::desktop
