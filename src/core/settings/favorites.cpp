/*
 * Holds the favourite ports in a hash set copied from the settings document. `add` and `remove`
 * change the set first, because `save()` writes what `list()` returns, and take the change back if
 * the save fails.
 */
#include "core/settings/favorites.h"

#include <algorithm>
#include <utility>

#include "core/settings/file.h"

namespace tarnwick::core {

Result<FavoritesManager> FavoritesManager::load() {
  auto config = load_shared_settings();
  if (!config) return fail(std::move(config).error());
  return from_settings(**config);
}

FavoritesManager FavoritesManager::from_settings(const AppConfig& config) {
  return FavoritesManager(std::unordered_set<std::uint16_t>(config.favorites.begin(), config.favorites.end()));
}

std::vector<std::uint16_t> FavoritesManager::list() const {
  std::vector<std::uint16_t> ports(favorites_.begin(), favorites_.end());
  // The hash set has no useful order; sorting keeps both the listing and the saved section in a
  // predictable one.
  std::sort(ports.begin(), ports.end());
  return ports;
}

Result<bool> FavoritesManager::add(std::uint16_t port) {
  // The port is new to the set past this point, so erasing it after a failed save restores the
  // earlier state.
  if (!favorites_.insert(port).second) return false;
  if (auto saved = save(); !saved) {
    favorites_.erase(port);
    return fail(std::move(saved).error());
  }
  return true;
}

Result<bool> FavoritesManager::remove(std::uint16_t port) {
  if (favorites_.erase(port) == 0) return false;
  if (auto saved = save(); !saved) {
    favorites_.insert(port);
    return fail(std::move(saved).error());
  }
  return true;
}

Result<void> FavoritesManager::save() const {
  return update_settings([this](AppConfig& config) { config.favorites = list(); });
}

void FavoritesManager::apply_to_port_views(std::vector<PortView>& views) const {
  for (PortView& view : views) view.is_favorite = is_favorite(view.port);
}

}  // namespace tarnwick::core
