#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/settings/file.h"

namespace tarnwick::core {

// The user's favourite ports, held in memory for one command. A change is written back before
// it returns (section `favorites` only; the rest of the file is reloaded at save time); a change
// whose save fails is undone in memory and returns the save's error.
class FavoritesManager {
 public:
  // Loads the section through a fresh `ConfigManager`; its errors come back unchanged.
  static Result<FavoritesManager> create();

  bool is_favorite(std::uint16_t port) const { return favorites_.contains(port); }
  // Ascending, without repeats.
  std::vector<std::uint16_t> list() const;
  // False (nothing written) when the port already is a favourite.
  Result<bool> add(std::uint16_t port);
  // False (nothing written) when the port is not a favourite.
  Result<bool> remove(std::uint16_t port);
  Result<void> save() const;

  // Sets every view's `is_favorite` from its port number alone.
  void apply_to_port_views(std::vector<PortView>& views) const;

 private:
  FavoritesManager(ConfigManager config_manager, std::unordered_set<std::uint16_t> favorites)
      : config_manager_(std::move(config_manager)), favorites_(std::move(favorites)) {}

  ConfigManager config_manager_;
  std::unordered_set<std::uint16_t> favorites_;
};

}  // namespace tarnwick::core
