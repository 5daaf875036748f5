/*
 * Carries out the category and favourite commands: each one loads a manager from the stored
 * settings, applies the request to it and turns the outcome into a JSON answer or an error text.
 * Category ids are parsed first, so a bad one is refused before anything is locked or loaded.
 * Commands that change something take the settings edit lock before they load and hold it until
 * they return, which makes load, change and save one unit. The commands that only read take no
 * lock.
 */
#include "desktop/commands/categories.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/settings/categories.h"
#include "core/settings/favorites.h"
#include "core/settings/file.h"
#include "core/settings/json.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using core::OrderedJson;

constexpr const char* kTarget = "velmora::commands::categories";

// The prefix is added here, so a failed load reads the same from every category command. Callers
// that edit must already hold the edit lock.
core::TextResult<core::CategoryManager> category_manager() {
  auto manager = core::CategoryManager::load();
  if (!manager) return core::fail("创建分类管理器失败: " + manager.error().to_string());
  return std::move(*manager);
}

// Adds a port to a category or removes it (`change`, the manager's own step) under the settings
// edit lock. The answer says whether anything changed; `changed_log` is logged when it did.
CommandResult change_category_port(const std::string& category_id, std::uint16_t port,
                                   core::Result<bool> (core::CategoryManager::*change)(const core::Uuid&,
                                                                                       std::uint16_t),
                                   std::string_view failed, const std::string& changed_log) {
  // Parsed ahead of the lock, so a bad id is answered without waiting for other edits.
  auto parsed = parse_category_id(category_id);
  if (!parsed) return core::fail(std::move(parsed).error());
  // The manager holds what it loaded until its last save.
  const auto editing = core::lock_settings_edits();
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  // The inner parentheses are needed because a call binds tighter than `.*`.
  auto changed = ((*manager).*change)(*parsed, port);
  if (!changed) return core::fail(std::string(failed) + changed.error().to_string());
  // False is a success, not an error: adding a port that is already in the category answers
  // `false` and logs nothing.
  if (*changed) core::log::info(kTarget, changed_log);
  return answer(OrderedJson(*changed));
}

// An empty text clears the value; any other text sets it.
std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string debug_form(const CreateCategoryRequest& request) { return debug_fields(request); }

std::string debug_form(const UpdateCategoryRequest& request) { return debug_fields(request); }

// The result no longer depends on the spelling: upper case or braces give the same id as the plain
// lower-case form.
core::TextResult<core::Uuid> parse_category_id(const std::string& text) {
  if (auto id = core::Uuid::parse(text)) return *id;
  return core::fail(
      "无效的分类 ID: invalid UUID " + core::text::debug_quote(text) +
      ": expected 32 hexadecimal digits, optionally as 8-4-4-4-12 with hyphens, in braces or after urn:uuid:");
}

namespace commands {

CommandResult list_categories(Desktop&) {
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  OrderedJson items = OrderedJson::array();
  // The order is the one `list` gives; nothing is sorted here.
  for (const core::Category& category : manager->list()) {
    OrderedJson item = core::to_json(category);
    // Not a stored value: it is counted on each call and put after the category's own keys.
    item["port_count"] = static_cast<std::uint64_t>(manager->get_ports(category.id).size());
    items.push_back(std::move(item));
  }
  // Has to come before `items` is moved into the response, after which its size would no longer be
  // the count.
  core::log::debug(kTarget, "Found " + std::to_string(items.size()) + " categories");
  OrderedJson response = OrderedJson::object();
  response["categories"] = std::move(items);
  return answer(response);
}

CommandResult create_category(Desktop&, const CreateCategoryRequest& request) {
  // The manager holds what it loaded until its last save.
  const auto editing = core::lock_settings_edits();
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  // Colour and icon are passed on as they came. Unlike in an update, an empty text does not mean
  // "none" here: an empty icon is stored as "" and an empty colour is refused.
  auto id = manager->create(request.name, request.color, request.icon);
  if (!id) return core::fail("创建分类失败: " + id.error().to_string());
  core::log::info(kTarget, "Created category: " + request.name + " (" + id->to_string() + ")");
  return answer(OrderedJson(id->to_string()));
}

// A request with nothing but an id still loads the settings, logs and answers null, even when no
// category has that id, because only the single steps look the category up.
CommandResult update_category(Desktop&, UpdateCategoryRequest request) {
  auto id = parse_category_id(request.id);
  if (!id) return core::fail(std::move(id).error());
  // The manager holds what it loaded until its last save.
  const auto editing = core::lock_settings_edits();
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  // One save per change, in this order; a failure keeps what was saved before it.
  if (request.name) {
    // With name "Renamed" and colour "red" this step is saved and the next one fails: the caller
    // gets an error, yet the new name stays.
    if (auto done = manager->rename(*id, *request.name); !done)
      return core::fail("重命名失败: " + done.error().to_string());
  }
  // Three cases: an absent colour skips the step, "" stores no colour, and "#abcdef" is stored as
  // it is.
  if (request.color) {
    if (auto done = manager->set_color(*id, unless_empty(*request.color)); !done) {
      return core::fail("设置颜色失败: " + done.error().to_string());
    }
  }
  if (request.icon) {
    if (auto done = manager->set_icon(*id, unless_empty(*request.icon)); !done) {
      return core::fail("设置图标失败: " + done.error().to_string());
    }
  }
  // Tests for presence, not for the value, so a `false` is applied as well.
  if (request.hidden) {
    if (auto done = manager->set_hidden(*id, *request.hidden); !done) {
      return core::fail("设置隐藏状态失败: " + done.error().to_string());
    }
  }
  if (request.sort_order) {
    if (auto done = manager->set_sort_order(*id, *request.sort_order); !done) {
      return core::fail("设置排序失败: " + done.error().to_string());
    }
  }
  core::log::info(kTarget, "Updated category: " + request.id);
  return answer_null();
}

// An id without a category is no error: the answer is `false` and nothing is logged.
CommandResult delete_category(Desktop&, const std::string& id) {
  auto parsed = parse_category_id(id);
  if (!parsed) return core::fail(std::move(parsed).error());
  // The manager holds what it loaded until its last save.
  const auto editing = core::lock_settings_edits();
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  auto deleted = manager->delete_category(*parsed);
  if (!deleted) return core::fail("删除分类失败: " + deleted.error().to_string());
  if (*deleted) core::log::info(kTarget, "Deleted category: " + id);
  return answer(OrderedJson(*deleted));
}

// The id is not checked against the categories. An unknown one gives an empty list, or the ports
// whose mappings still name it.
CommandResult get_category_ports(Desktop&, const std::string& category_id) {
  auto parsed = parse_category_id(category_id);
  if (!parsed) return core::fail(std::move(parsed).error());
  auto manager = category_manager();
  if (!manager) return core::fail(std::move(manager).error());
  const std::vector<std::uint16_t> ports = manager->get_ports(*parsed);
  core::log::debug(kTarget, "Category " + category_id + " has " + std::to_string(ports.size()) + " ports");
  return answer(OrderedJson(ports));
}

CommandResult add_port_to_category(Desktop&, const std::string& category_id, std::uint16_t port) {
  return change_category_port(category_id, port, &core::CategoryManager::add_port,
                              "添加端口失败: ", "Added port " + std::to_string(port) + " to category " + category_id);
}

CommandResult remove_port_from_category(Desktop&, const std::string& category_id, std::uint16_t port) {
  return change_category_port(category_id, port, &core::CategoryManager::remove_port, "移除端口失败: ",
                              "Removed port " + std::to_string(port) + " from category " + category_id);
}

// The mark is read and flipped by one manager under one lock, so two toggles at once cannot both
// act on the same old state.
CommandResult toggle_favorite(Desktop&, std::uint16_t port) {
  // The manager holds what it loaded until its last save.
  const auto editing = core::lock_settings_edits();
  auto manager = core::FavoritesManager::load();
  if (!manager) return core::fail("创建收藏管理器失败: " + manager.error().to_string());
  // Kept from before the change, since the answer reports its opposite.
  const bool was_favorite = manager->is_favorite(port);
  if (was_favorite) {
    if (auto removed = manager->remove(port); !removed)
      return core::fail("取消收藏失败: " + removed.error().to_string());
  } else {
    if (auto added = manager->add(port); !added) return core::fail("收藏失败: " + added.error().to_string());
  }
  OrderedJson response = OrderedJson::object();
  response["port"] = port;
  response["is_favorite"] = !was_favorite;
  return answer(response);
}

}  // namespace commands
}  // namespace tarnwick::desktop
