/*
 * Serves the webhook commands straight from the settings file: a call locates and loads the
 * document itself, so no list is held in memory between calls. The four editing commands hand
 * edit_webhooks a small change to the entry list, and it does the locking, loading and saving
 * around that change. Reading the list skips the edit lock. An editing command logs its info line
 * after the save has succeeded, so a logged change is one that was written.
 */
#include "desktop/commands/webhooks.h"

#include <algorithm>
#include <functional>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/net/url.h"
#include "core/settings/file.h"
#include "core/settings/json.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using Entries = std::vector<core::WebhookConfigEntry>;
constexpr const char* kTarget = "velmora::commands::webhooks";

// The address member shows in its loggable form.
std::string logged_text(std::string_view key, const std::string& text) {
  // The match is on the member name alone, which covers the plain address of an add request and
  // the optional one of an update.
  return key == "url" ? core::url::loggable(text) : text;
}

// Loads the settings, lets `change` edit the list (its failure ends the command before any
// save) and saves the whole document, all under the settings edit lock.
CommandResult edit_webhooks(const std::function<std::optional<std::string>(Entries&)>& change) {
  // Taken before the load and held until return. If two edits loaded the same list, the later save
  // would drop what the earlier one had added.
  const auto editing = core::lock_settings_edits();
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("创建配置管理器失败: " + manager.error().to_string());
  auto config = manager->load();
  if (!config) return core::fail("加载配置失败: " + config.error().to_string());
  // A message from the change means nothing is written, so a missing id leaves the file as it was.
  // An empty optional means go on and save.
  if (std::optional<std::string> failure = change(config->webhooks)) return core::fail(*failure);
  if (auto saved = manager->save(*config); !saved) return core::fail("保存配置失败: " + saved.error().to_string());
  return answer_null();
}

std::string not_found(const std::string& id) { return "Webhook " + id + " 不存在"; }

}  // namespace

std::string debug_text(const AddWebhookRequest& request) { return debug_fields(request, logged_text); }

std::string debug_text(const UpdateWebhookRequest& request) { return debug_fields(request, logged_text); }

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
  // Defaults stand in for absent members only: a name given as an empty string is stored empty.
  entry.name = request.name.value_or("Webhook");
  entry.url = std::move(request.url);
  entry.enabled = true;
  entry.events = request.events.value_or(std::vector<std::string>{});
  entry.method = request.method.value_or("POST");
  entry.param_type = request.param_type.value_or("query");
  // Copied because the change below moves the entry into the list, while the log line and the
  // answer still need the id.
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
    // Stops at the first match, so a later entry with the same id keeps its values. The comparison
    // is exact, with no trimming or case folding.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == request.id; });
    if (it == list.end()) return not_found(request.id);
    // Moving out of the request is fine here, as the change runs once and the id, which the log
    // line needs later, is not moved.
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
    // The count of removed entries tells a miss from a hit: zero gives the not-found message and
    // so no save, while two entries sharing the id both go in one call.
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

}  // namespace commands

}  // namespace tarnwick::desktop
