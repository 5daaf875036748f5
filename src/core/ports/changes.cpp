#include "core/ports/changes.h"

#include <cstdint>
#include <map>

namespace tarnwick::core {

PortChanges detect_port_changes(const std::vector<PortView>& previous, const std::vector<PortView>& current) {
  auto by_port = [](const std::vector<PortView>& list) {
    std::map<std::uint16_t, const PortView*> map;
    for (const auto& view : list) map[view.port] = &view;
    return map;
  };
  const auto before = by_port(previous);
  const auto after = by_port(current);
  PortChanges changes;
  for (const auto& [port, view] : after) {
    if (!before.contains(port)) changes.opened.push_back(view);
  }
  for (const auto& [port, view] : before) {
    if (!after.contains(port)) changes.closed.push_back(view);
  }
  return changes;
}

}  // namespace tarnwick::core
