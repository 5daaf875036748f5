#include "desktop/commands/webhooks.h"

#include <algorithm>
#include <functional>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/percent_encoding.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/net/http_client.h"
#include "core/net/url.h"
#include "core/settings/file.h"
#include "core/settings/json.h"
#include "core/webhook/payload.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using Entries = std::vector<core::WebhookConfigEntry>;
constexpr const char* kTarget = "velmora::commands::webhooks";

std::string member_error(std::string_view member, const std::string& error) {
  return "`" + std::string(member) + "`: " + error;
}

const Json* member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Reads an optional member with `Decoder`'s rules for a present value.
template <typename T>
ArgResult<std::optional<T>> optional_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return std::optional<T>();
  auto decoded = ArgDecoder<T>::decode(value);
  if (!decoded) return core::fail(member_error(name, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

template <>
ArgResult<std::optional<std::vector<std::string>>> optional_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return std::optional<std::vector<std::string>>();
  if (!value->is_array()) return core::fail(member_error(name, {"invalid type: expected a sequence of strings"}));
  std::vector<std::string> list;
  for (const Json& element : *value) {
    auto text = ArgDecoder<std::string>::decode(&element);
    if (!text) return core::fail(member_error(name, text.error()));
    list.push_back(std::move(*text));
  }
  return std::optional<std::vector<std::string>>(std::move(list));
}

ArgResult<std::string> required_text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return core::fail("missing field `" + std::string(name) + "`");
  auto text = ArgDecoder<std::string>::decode(value);
  if (!text) return core::fail(member_error(name, text.error()));
  return text;
}

ArgResult<void> read_member(const Json& object, std::string_view name, std::string& member) {
  auto text = required_text(object, name);
  if (!text) return core::fail(std::move(text).error());
  member = std::move(*text);
  return {};
}

template <typename T>
ArgResult<void> read_member(const Json& object, std::string_view name, std::optional<T>& member) {
  auto value = optional_member<T>(object, name);
  if (!value) return core::fail(std::move(value).error());
  member = std::move(*value);
  return {};
}

ArgResult<const Json*> object_of(const Json* value, std::string_view type) {
  if (value == nullptr) return core::fail("missing required key");
  if (!value->is_object()) {
    return core::fail("invalid type: " + std::string(value->type_name()) + ", expected struct " + std::string(type));
  }
  return value;
}

// Reads a request object member by member in its listed order; the first failure is the answer.
template <typename Request>
ArgResult<Request> decode_request(const Json* value) {
  auto object = object_of(value, Request::kName);
  if (!object) return core::fail(object.error());
  Request request;
  ArgResult<void> read;
  Request::fields(request, [&](std::string_view name, auto& member) {
    if (read) read = read_member(**object, name, member);
  });
  if (!read) return core::fail(std::move(read).error());
  return request;
}

std::string show(const std::string& text) { return core::text::debug_quote(text); }
std::string show(bool flag) { return flag ? "true" : "false"; }
std::string show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + core::text::debug_quote(list[i]);
  return out + "]";
}
template <typename T>
std::string show(const std::optional<T>& value) {
  return value ? "Some(" + show(*value) + ")" : "None";
}

// The address member shows in its loggable form.
std::string shown(std::string_view name, const std::string& text) {
  return name == "url" ? core::text::debug_quote(core::url::loggable(text)) : show(text);
}
std::string shown(std::string_view name, const std::optional<std::string>& text) {
  return text ? "Some(" + shown(name, *text) + ")" : "None";
}
template <typename T>
std::string shown(std::string_view, const T& value) {
  return show(value);
}

// "Name { key: value, ... }" in the listed order, the address in its loggable form.
template <typename Request>
std::string show_request(const Request& request) {
  std::string out = std::string(Request::kName) + " {";
  const char* separator = " ";
  Request::fields(request, [&](std::string_view name, const auto& member) {
    out.append(separator).append(name).append(": ").append(shown(name, member));
    separator = ", ";
  });
  return out + " }";
}

// Loads the settings, lets `change` edit the list (its failure ends the command before any
// save) and saves the whole document, all under the settings edit lock.
CommandResult edit_webhooks(const std::function<std::optional<std::string>(Entries&)>& change) {
  const auto editing = core::lock_settings_edits();
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("创建配置管理器失败: " + manager.error().to_string());
  auto config = manager->load();
  if (!config) return core::fail("加载配置失败: " + config.error().to_string());
  if (std::optional<std::string> failure = change(config->webhooks)) return core::fail(*failure);
  if (auto saved = manager->save(*config); !saved) return core::fail("保存配置失败: " + saved.error().to_string());
  return answer_null();
}

std::string not_found(const std::string& id) { return "Webhook " + id + " 不存在"; }

constexpr std::chrono::seconds kTestTimeout{10};

// The address with the payload's pairs appended after "?", or after "&" when it holds a "?"
// anywhere already; nothing else of it changes.
std::string with_query(std::string url, const Json& payload) {
  const std::vector<core::QueryPair> pairs = core::test_request_query_pairs(payload);
  if (pairs.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + core::encode_query_pairs(pairs, core::PercentEncodeSet::Component);
}

}  // namespace

std::string debug_text(const AddWebhookRequest& request) { return show_request(request); }

std::string debug_text(const UpdateWebhookRequest& request) { return show_request(request); }

ArgResult<AddWebhookRequest> ArgDecoder<AddWebhookRequest>::decode(const Json* value) {
  return decode_request<AddWebhookRequest>(value);
}

ArgResult<UpdateWebhookRequest> ArgDecoder<UpdateWebhookRequest>::decode(const Json* value) {
  return decode_request<UpdateWebhookRequest>(value);
}

namespace commands {

CommandResult get_webhooks(Desktop&) {
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("创建配置管理器失败: " + manager.error().to_string());
  auto config = manager->load();
  if (!config) return core::fail("加载配置失败: " + config.error().to_string());
  // The settings file's form of each entry as a generic value: its members come out sorted by name.
  Json items = Json::array();
  for (const core::WebhookConfigEntry& entry : config->webhooks)
    items.push_back(core::to_generic(core::to_json(entry)));
  return answer(Json{{"webhooks", std::move(items)}});
}

CommandResult add_webhook(Desktop&, AddWebhookRequest request) {
  core::WebhookConfigEntry entry;
  entry.id = core::Uuid::new_v4().to_string();
  entry.name = request.name.value_or("Webhook");
  entry.url = std::move(request.url);
  entry.enabled = true;
  entry.events = request.events.value_or(std::vector<std::string>{});
  entry.method = request.method.value_or("POST");
  entry.param_type = request.param_type.value_or("query");
  const std::string id = entry.id;
  auto saved = edit_webhooks([&](Entries& list) -> std::optional<std::string> {
    list.push_back(std::move(entry));
    return std::nullopt;
  });
  if (!saved) return saved;
  core::log::info(kTarget, "Added webhook: " + id);
  return answer(Json(id));
}

CommandResult update_webhook(Desktop&, UpdateWebhookRequest request) {
  auto saved = edit_webhooks([&](Entries& list) -> std::optional<std::string> {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == request.id; });
    if (it == list.end()) return not_found(request.id);
    if (request.name) it->name = std::move(*request.name);
    if (request.url) it->url = std::move(*request.url);
    if (request.enabled) it->enabled = *request.enabled;
    if (request.events) it->events = std::move(*request.events);
    if (request.method) it->method = std::move(*request.method);
    if (request.param_type) it->param_type = std::move(*request.param_type);
    return std::nullopt;
  });
  if (!saved) return saved;
  core::log::info(kTarget, "Updated webhook: " + request.id);
  return saved;
}

CommandResult delete_webhook(Desktop&, std::string id) {
  auto saved = edit_webhooks([&](Entries& list) -> std::optional<std::string> {
    if (std::erase_if(list, [&](const auto& e) { return e.id == id; }) == 0) return not_found(id);
    return std::nullopt;
  });
  if (!saved) return saved;
  core::log::info(kTarget, "Deleted webhook: " + id);
  return saved;
}

CommandResult toggle_webhook(Desktop&, std::string id, bool enabled) {
  const std::string flag = enabled ? "true" : "false";
  auto saved = edit_webhooks([&](Entries& list) -> std::optional<std::string> {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; });
    if (it == list.end()) return not_found(id);
    it->enabled = enabled;
    return std::nullopt;
  });
  if (!saved) return saved;
  core::log::info(kTarget, "Toggled webhook " + id + ": enabled=" + flag);
  return saved;
}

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
  return answer(Json{{"response", core::text::from_utf8_lossy(answered->body.value_or(""))},
                     {"statusCode", status},
                     {"success", status >= 200 && status <= 299}});
}

}  // namespace commands

}  // namespace tarnwick::desktop
