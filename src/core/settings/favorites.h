#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/settings/records.h"

namespace tarnwick::core {

// The user's favourite ports, held in memory for one command. A change is written back before
// it returns (section `favorites` only; the rest of the file is reloaded at save time); a change
// whose save fails is undone in memory and returns the save's error.
class FavoritesManager {
 public:
  // Loads the section with `load_shared_settings`; its errors come back unchanged.
  static Result<FavoritesManager> load();
  // The section of a document already loaded.
  static FavoritesManager from_settings(const AppConfig& config);

  bool is_favorite(std::uint16_t port) const { return favorites_.contains(port); }
  // Ascending, without repeats.
  std::vector<std::uint16_t> list() const;
  // False (nothing written) when the port already is a favourite.
  Result<bool> add(std::uint16_t port);
  // False (nothing written) when the port is not a favourite.
  Result<bool> remove(std::uint16_t port);
  // Reloads the settings file, replaces `favorites` with `list()` and writes the whole
  // document (`update_settings`).
  Result<void> save() const;

  // Sets every view's `is_favorite` from its port number alone.
  void apply_to_port_views(std::vector<PortView>& views) const;

 private:
  explicit FavoritesManager(std::unordered_set<std::uint16_t> favorites) : favorites_(std::move(favorites)) {}

  std::unordered_set<std::uint16_t> favorites_;
};

}  // namespace tarnwick::core
