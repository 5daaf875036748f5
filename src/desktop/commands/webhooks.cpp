#include "desktop/commands/webhooks.h"

#include <algorithm>
#include <functional>

#include "core/base/http_client.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/percent_encoding.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "core/base/uuid.h"
#include "core/settings/file.h"
#include "core/webhook/payload.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using Entries = std::vector<core::WebhookConfigEntry>;
constexpr const char* kTarget = "velmora::commands::webhooks";

ArgError member_error(std::string_view member, const ArgError& error) {
  return {"`" + std::string(member) + "`: " + error.text};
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
  if (value == nullptr) return core::fail(ArgError{"missing field `" + std::string(name) + "`"});
  auto text = ArgDecoder<std::string>::decode(value);
  if (!text) return core::fail(member_error(name, text.error()));
  return text;
}

ArgResult<const Json*> object_of(const Json* value, std::string_view type) {
  if (value == nullptr) return core::fail(ArgError{"missing required key"});
  if (!value->is_object()) {
    return core::fail(
        ArgError{"invalid type: " + std::string(value->type_name()) + ", expected struct " + std::string(type)});
  }
  return value;
}

std::string show(const std::optional<std::string>& text) {
  return text ? "Some(" + core::text::debug_quote(*text) + ")" : "None";
}
std::string show(const std::optional<bool>& flag) {
  return flag ? std::string("Some(") + (*flag ? "true" : "false") + ")" : "None";
}
std::string show(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + core::text::debug_quote((*list)[i]);
  return out + "])";
}
std::string show_url(const std::string& url) { return core::text::debug_quote(core::url::loggable(url)); }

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

std::string debug_text(const AddWebhookRequest& r) {
  return "AddWebhookRequest { name: " + show(r.name) + ", url: " + show_url(r.url) + ", events: " + show(r.events) +
         ", method: " + show(r.method) + ", param_type: " + show(r.param_type) + " }";
}

std::string debug_text(const UpdateWebhookRequest& r) {
  return "UpdateWebhookRequest { id: " + core::text::debug_quote(r.id) + ", name: " + show(r.name) +
         ", url: " + (r.url ? "Some(" + show_url(*r.url) + ")" : std::string("None")) +
         ", enabled: " + show(r.enabled) + ", events: " + show(r.events) + ", method: " + show(r.method) +
         ", param_type: " + show(r.param_type) + " }";
}

ArgResult<AddWebhookRequest> ArgDecoder<AddWebhookRequest>::decode(const Json* value) {
  auto object = object_of(value, "AddWebhookRequest");
  if (!object) return core::fail(object.error());
  const Json& o = **object;
  auto name = optional_member<std::string>(o, "name");
  if (!name) return core::fail(name.error());
  auto url = required_text(o, "url");
  if (!url) return core::fail(url.error());
  auto events = optional_member<std::vector<std::string>>(o, "events");
  if (!events) return core::fail(events.error());
  auto method = optional_member<std::string>(o, "method");
  if (!method) return core::fail(method.error());
  auto param_type = optional_member<std::string>(o, "param_type");
  if (!param_type) return core::fail(param_type.error());
  return AddWebhookRequest{std::move(*name), std::move(*url), std::move(*events), std::move(*method),
                           std::move(*param_type)};
}

ArgResult<UpdateWebhookRequest> ArgDecoder<UpdateWebhookRequest>::decode(const Json* value) {
  auto object = object_of(value, "UpdateWebhookRequest");
  if (!object) return core::fail(object.error());
  const Json& o = **object;
  auto id = required_text(o, "id");
  if (!id) return core::fail(id.error());
  auto name = optional_member<std::string>(o, "name");
  if (!name) return core::fail(name.error());
  auto url = optional_member<std::string>(o, "url");
  if (!url) return core::fail(url.error());
  auto enabled = optional_member<bool>(o, "enabled");
  if (!enabled) return core::fail(enabled.error());
  auto events = optional_member<std::vector<std::string>>(o, "events");
  if (!events) return core::fail(events.error());
  auto method = optional_member<std::string>(o, "method");
  if (!method) return core::fail(method.error());
  auto param_type = optional_member<std::string>(o, "param_type");
  if (!param_type) return core::fail(param_type.error());
  return UpdateWebhookRequest{std::move(*id),     std::move(*name),   std::move(*url),       *enabled,
                              std::move(*events), std::move(*method), std::move(*param_type)};
}

namespace commands {

CommandResult get_webhooks(Desktop&) {
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("创建配置管理器失败: " + manager.error().to_string());
  auto config = manager->load();
  if (!config) return core::fail("加载配置失败: " + config.error().to_string());
  // A generic value: every item's members come out sorted by name.
  Json items = Json::array();
  for (const core::WebhookConfigEntry& entry : config->webhooks) {
    items.push_back(Json{{"id", entry.id},
                         {"name", entry.name},
                         {"url", entry.url},
                         {"enabled", entry.enabled},
                         {"events", entry.events},
                         {"method", entry.method},
                         {"param_type", entry.param_type}});
  }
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
