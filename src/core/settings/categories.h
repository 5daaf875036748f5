#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/base/uuid.h"
#include "core/ports/models.h"
#include "core/settings/records.h"

namespace tarnwick::core {

// The user's port categories and which ports belong to them, held in memory for one command.
// Every change is written back before it returns (sections `categories` and `port_categories`
// only; the rest of the file is reloaded at save time). A change whose save fails is undone in
// memory and returns the save's error. Every failure is a `ConfigError`.
class CategoryManager {
 public:
  // Loads both sections with `load_shared_settings`; its errors come back unchanged.
  static Result<CategoryManager> load();
  // The sections of a document already loaded.
  static CategoryManager from_settings(const AppConfig& config);

  // All categories by `sort_order`, then by name bytewise; ties stay in id order.
  std::vector<Category> list() const;

  // A new category with a random id; fails when the name clashes with another category's
  // (ignoring ASCII letter case) or the colour is not "#RRGGBB".
  Result<Uuid> create(std::string name, std::optional<std::string> color, std::optional<std::string> icon);
  Result<void> rename(const Uuid& id, std::string name);
  // An absent colour or icon clears it.
  Result<void> set_color(const Uuid& id, std::optional<std::string> color);
  Result<void> set_icon(const Uuid& id, std::optional<std::string> icon);
  Result<void> set_hidden(const Uuid& id, bool hidden);
  Result<void> set_sort_order(const Uuid& id, std::int32_t sort_order);
  // Removes the category and its id from every port; false when no category has the id.
  Result<bool> delete_category(const Uuid& id);

  // False (nothing written) when the port already belongs to the category.
  Result<bool> add_port(const Uuid& id, std::uint16_t port);
  // False (nothing written) when the port does not hold the id; the category need not exist.
  Result<bool> remove_port(const Uuid& id, std::uint16_t port);
  // The ports that hold the id, ascending; empty for an unknown id.
  std::vector<std::uint16_t> get_ports(const Uuid& id) const;

  // Gives every view the category ids of its port number, in id order.
  void apply_to_port_views(std::vector<PortView>& views) const;

  static Result<void> validate_color(std::string_view color);

  // Reloads the settings file, replaces the two category sections with what is held, and
  // writes the whole document (`update_settings`).
  Result<void> save() const;

 private:
  CategoryManager(std::map<Uuid, Category> categories, std::map<std::uint16_t, std::set<Uuid>> port_categories)
      : categories_(std::move(categories)), port_categories_(std::move(port_categories)) {}

  // Whether another category than `self` already carries a name that clashes with `name`.
  bool name_taken(std::string_view name, const std::optional<Uuid>& self) const;

  std::map<Uuid, Category> categories_;
  // A port keeps its entry when its set becomes empty; sets may name ids without a category.
  std::map<std::uint16_t, std::set<Uuid>> port_categories_;
};

}  // namespace tarnwick::core
