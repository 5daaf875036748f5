#include "core/settings/favorites.h"

#include <algorithm>
#include <utility>

namespace tarnwick::core {

Result<FavoritesManager> FavoritesManager::create() {
  auto config_manager = ConfigManager::create();
  if (!config_manager) return std::move(config_manager).error();
  auto config = config_manager->load();
  if (!config) return std::move(config).error();
  return FavoritesManager(std::move(*config_manager),
                          std::unordered_set<std::uint16_t>(config->favorites.begin(), config->favorites.end()));
}

std::vector<std::uint16_t> FavoritesManager::list() const {
  std::vector<std::uint16_t> ports(favorites_.begin(), favorites_.end());
  std::sort(ports.begin(), ports.end());
  return ports;
}

Result<bool> FavoritesManager::add(std::uint16_t port) {
  if (!favorites_.insert(port).second) return false;
  if (auto saved = save(); !saved) {
    favorites_.erase(port);
    return std::move(saved).error();
  }
  return true;
}

Result<bool> FavoritesManager::remove(std::uint16_t port) {
  if (favorites_.erase(port) == 0) return false;
  if (auto saved = save(); !saved) {
    favorites_.insert(port);
    return std::move(saved).error();
  }
  return true;
}

Result<void> FavoritesManager::save() const {
  auto config = config_manager_.load();
  if (!config) return std::move(config).error();
  config->favorites = list();
  return config_manager_.save(*config);
}

void FavoritesManager::apply_to_port_views(std::vector<PortView>& views) const {
  for (PortView& view : views) view.is_favorite = is_favorite(view.port);
}

}  // namespace tarnwick::core
