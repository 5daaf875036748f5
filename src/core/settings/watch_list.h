#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/settings/records.h"

namespace tarnwick::core {

// The watch list, read for one command; it never writes the settings file. Of an entry only
// `port` and `enabled` have an effect; its notification flags are carried along.
class WatchManager {
 public:
  // Loads `watch_list` with `load_shared_settings`; its errors come back unchanged. Of two entries
  // for one port the later in the file wins.
  static Result<WatchManager> load();
  // The list of a document already loaded.
  static WatchManager from_settings(const AppConfig& config);

  // Sets every view's `is_watched` to whether its port number has an enabled entry.
  void apply_to_port_views(std::vector<PortView>& views) const;

 private:
  explicit WatchManager(std::unordered_map<std::uint16_t, WatchEntry> watches) : watches_(std::move(watches)) {}

  std::unordered_map<std::uint16_t, WatchEntry> watches_;
};

}  // namespace tarnwick::core
