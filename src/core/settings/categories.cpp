/*
 * Keeps categories and the ports assigned to them in two ordered maps, copied out of the settings
 * document and written back whole. A mutating call checks its input, changes the maps in place and
 * then calls `save()`; `undo_on_failure` reverses that one change if the save failed. `save()`
 * rebuilds both sections from the maps, so they must already hold the new state when it runs.
 * Category ids are the only link between the two maps. `list()`, `get_ports()` and
 * `apply_to_port_views()` answer from memory without reading the file.
 */
#include "core/settings/categories.h"

#include <algorithm>
#include <utility>

#include "core/base/ascii.h"
#include "core/settings/file.h"

namespace tarnwick::core {
namespace {

Error not_found() { return Error::config_error("分类不存在"); }

Error name_clash(std::string_view name) { return Error::config_error("分类 '" + std::string(name) + "' 已存在"); }

bool is_hex_digit(char c) { return ascii::hex_value(c) >= 0; }

// Runs `undo` when the save failed, so that memory matches what the file last received.
template <typename Undo>
Result<void> undo_on_failure(Result<void> saved, Undo&& undo) {
  // The save has already run by now, since arguments are evaluated before the call. `undo`
  // therefore runs here or not at all, which lets the callers' lambdas capture their locals by
  // reference.
  if (!saved) undo();
  return saved;
}

}  // namespace

Result<CategoryManager> CategoryManager::load() {
  auto config = load_shared_settings();
  if (!config) return fail(std::move(config).error());
  return from_settings(**config);
}

CategoryManager CategoryManager::from_settings(const AppConfig& config) {
  // Later records win over earlier ones with the same id or port.
  std::map<Uuid, Category> categories;
  for (const Category& category : config.categories) categories.insert_or_assign(category.id, category);
  std::map<std::uint16_t, std::set<Uuid>> port_categories;
  for (const PortCategoryMapping& mapping : config.port_categories) {
    // The set drops repeated ids and orders the rest. A later record replaces the port's whole set
    // instead of merging with it: {80: A} followed by {80: B} leaves only B.
    port_categories.insert_or_assign(mapping.port,
                                     std::set<Uuid>(mapping.category_ids.begin(), mapping.category_ids.end()));
  }
  return CategoryManager(std::move(categories), std::move(port_categories));
}

std::vector<Category> CategoryManager::list() const {
  std::vector<Category> sorted;
  sorted.reserve(categories_.size());
  for (const auto& [id, category] : categories_) sorted.push_back(category);
  // The map yields categories in id order, and only a stable sort keeps that order for equal
  // `sort_order` and name.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Category& a, const Category& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  return sorted;
}

// Names clash when equal byte for byte once A-Z are folded to a-z; every other byte, non-ASCII
// included, must match.
bool CategoryManager::name_taken(std::string_view name, const std::optional<Uuid>& self) const {
  return std::any_of(categories_.begin(), categories_.end(), [&](const auto& entry) {
    // With `self` empty the first test holds for every entry, so all names are compared. With an
    // id given, that category is skipped, which lets "Web" be renamed to "WEB".
    return entry.first != self && ascii::equals_ignoring_case(entry.second.name, name);
  });
}

Result<Uuid> CategoryManager::create(std::string name, std::optional<std::string> color,
                                     std::optional<std::string> icon) {
  if (name_taken(name, std::nullopt)) return fail(name_clash(name));
  if (color) {
    if (auto valid = validate_color(*color); !valid) return fail(std::move(valid).error());
  }
  const Uuid id = Uuid::new_v4();
  // `sort_order` is the number of categories before the insertion: 0 for the first, 1 for the
  // second. It is a count, not the highest number plus one, so numbers can repeat after a
  // deletion: with 0, 1, 2 held, deleting 0 leaves two, and the next category gets 2 again.
  categories_.emplace(id, Category{.id = id,
                                   .name = std::move(name),
                                   .color = std::move(color),
                                   .icon = std::move(icon),
                                   .hidden = false,
                                   .sort_order = static_cast<std::int32_t>(categories_.size()),
                                   .is_preset = false});
  if (auto saved = undo_on_failure(save(), [&] { categories_.erase(id); }); !saved)
    return fail(std::move(saved).error());
  return id;
}

Result<void> CategoryManager::rename(const Uuid& id, std::string name) {
  // The clash test comes first, so an unknown id asked to take a name in use reports the clash.
  if (name_taken(name, id)) return fail(name_clash(name));
  auto found = categories_.find(id);
  if (found == categories_.end()) return fail(not_found());
  // `found` stays valid across the save, which only reads the maps, so the undo can write the old
  // name back through it.
  std::string old_name = std::exchange(found->second.name, std::move(name));
  return undo_on_failure(save(), [&] { found->second.name = std::move(old_name); });
}

Result<void> CategoryManager::set_color(const Uuid& id, std::optional<std::string> color) {
  // An absent colour skips the format check, since it means "clear". The check runs before the id
  // lookup, so a bad colour is reported even for an unknown id.
  if (color) {
    if (auto valid = validate_color(*color); !valid) return valid;
  }
  auto found = categories_.find(id);
  if (found == categories_.end()) return fail(not_found());
  auto old_color = std::exchange(found->second.color, std::move(color));
  return undo_on_failure(save(), [&] { found->second.color = std::move(old_color); });
}

Result<void> CategoryManager::set_icon(const Uuid& id, std::optional<std::string> icon) {
  auto found = categories_.find(id);
  if (found == categories_.end()) return fail(not_found());
  auto old_icon = std::exchange(found->second.icon, std::move(icon));
  return undo_on_failure(save(), [&] { found->second.icon = std::move(old_icon); });
}

Result<void> CategoryManager::set_hidden(const Uuid& id, bool hidden) {
  auto found = categories_.find(id);
  if (found == categories_.end()) return fail(not_found());
  const bool old_hidden = std::exchange(found->second.hidden, hidden);
  return undo_on_failure(save(), [&] { found->second.hidden = old_hidden; });
}

// Any value is accepted, including negative ones and one another category already has; the other
// categories are not renumbered.
Result<void> CategoryManager::set_sort_order(const Uuid& id, std::int32_t sort_order) {
  auto found = categories_.find(id);
  if (found == categories_.end()) return fail(not_found());
  const std::int32_t old_sort_order = std::exchange(found->second.sort_order, sort_order);
  return undo_on_failure(save(), [&] { found->second.sort_order = old_sort_order; });
}

Result<bool> CategoryManager::delete_category(const Uuid& id) {
  auto found = categories_.find(id);
  if (found == categories_.end()) return false;
  // Moved out before the erase destroys the entry, because the undo needs the full record to put
  // back.
  Category removed = std::move(found->second);
  categories_.erase(found);
  // A set that becomes empty keeps its port's entry.
  std::vector<std::uint16_t> holding_ports;
  // Only ports that really held the id are noted; restoring it to any other port would invent a
  // mapping.
  for (auto& [port, ids] : port_categories_) {
    if (ids.erase(id) > 0) holding_ports.push_back(port);
  }
  auto saved = undo_on_failure(save(), [&] {
    categories_.emplace(id, std::move(removed));
    for (std::uint16_t port : holding_ports) port_categories_[port].insert(id);
  });
  if (!saved) return fail(std::move(saved).error());
  return true;
}

Result<bool> CategoryManager::add_port(const Uuid& id, std::uint16_t port) {
  if (!categories_.contains(id)) return fail(not_found());
  // Named parts rather than a structured binding, which clang before 16 cannot capture.
  const auto emplaced = port_categories_.try_emplace(port);
  const auto entry = emplaced.first;
  const bool new_port = emplaced.second;
  // Inserting into a set made just above always succeeds, so this return is reached only for a
  // port that already had an entry, and no empty entry is left behind.
  if (!entry->second.insert(id).second) return false;
  auto saved = undo_on_failure(save(), [&] {
    // A port that had no entry before the call loses the one made for it, so that memory is
    // exactly as it was and a later save writes no empty mapping the user never made.
    if (new_port) {
      port_categories_.erase(entry);
    } else {
      entry->second.erase(id);
    }
  });
  if (!saved) return fail(std::move(saved).error());
  return true;
}

Result<bool> CategoryManager::remove_port(const Uuid& id, std::uint16_t port) {
  auto entry = port_categories_.find(port);
  // The end test must come first, as `entry` is dereferenced right after it. The erase both tests
  // for the id and removes it.
  if (entry == port_categories_.end() || entry->second.erase(id) == 0) return false;
  auto saved = undo_on_failure(save(), [&] { entry->second.insert(id); });
  if (!saved) return fail(std::move(saved).error());
  return true;
}

std::vector<std::uint16_t> CategoryManager::get_ports(const Uuid& id) const {
  std::vector<std::uint16_t> ports;
  for (const auto& [port, ids] : port_categories_) {
    if (ids.contains(id)) ports.push_back(port);
  }
  return ports;
}

void CategoryManager::apply_to_port_views(std::vector<PortView>& views) const {
  for (PortView& view : views) {
    // Looked up by port number alone, so views of the same port under different protocols get the
    // same ids.
    auto entry = port_categories_.find(view.port);
    if (entry == port_categories_.end()) {
      view.categories.clear();
    } else {
      view.categories.assign(entry->second.begin(), entry->second.end());
    }
  }
}

Result<void> CategoryManager::validate_color(std::string_view color) {
  // The length is tested first, so an empty string is never indexed. It counts bytes, so a
  // multi-byte character takes up several of the seven.
  if (color.size() == 7 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), is_hex_digit)) return ok();
  return fail(Error::config_error("颜色格式应为 #RRGGBB"));
}

Result<void> CategoryManager::save() const {
  return update_settings([this](AppConfig& config) {
    // Both sections are emptied first; otherwise the records held here would be appended to those
    // just reloaded.
    config.categories.clear();
    for (const auto& [id, category] : categories_) config.categories.push_back(category);
    config.port_categories.clear();
    for (const auto& [port, ids] : port_categories_) {
      config.port_categories.push_back({.port = port, .category_ids = {ids.begin(), ids.end()}});
    }
  });
}

}  // namespace tarnwick::core
