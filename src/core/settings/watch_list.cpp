/*
 * Reduces the settings' watch list to one entry per port and marks port views from it.
 */
#include "core/settings/watch_list.h"

#include <utility>

#include "core/settings/file.h"

namespace tarnwick::core {

Result<WatchManager> WatchManager::load() {
  auto config = load_shared_settings();
  if (!config) return fail(std::move(config).error());
  return from_settings(**config);
}

WatchManager WatchManager::from_settings(const AppConfig& config) {
  std::unordered_map<std::uint16_t, WatchEntry> watches;
  // Overwrites, so a port's last entry counts; `emplace` would keep the first.
  for (const WatchEntry& entry : config.watch_list) watches.insert_or_assign(entry.port, entry);
  return WatchManager(std::move(watches));
}

void WatchManager::apply_to_port_views(std::vector<PortView>& views) const {
  for (PortView& view : views) {
    auto entry = watches_.find(view.port);
    // Assigned for every view, which also clears an old mark when no entry exists.
    view.is_watched = entry != watches_.end() && entry->second.enabled;
  }
}

}  // namespace tarnwick::core
