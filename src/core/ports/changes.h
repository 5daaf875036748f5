#pragma once

#include <vector>

#include "core/ports/models.h"

// Which ports opened and which closed between two scans.
namespace tarnwick::core {

// Ports by number alone: when several entries share one (TCP and UDP, or two processes on
// different addresses), the last of its list stands for it. A number that stays listed is no
// change, whichever process now holds it.
struct PortChanges {
  std::vector<const PortView*> opened;  // entries of the new list, by ascending port
  std::vector<const PortView*> closed;  // entries of the previous list, by ascending port

  bool empty() const { return opened.empty() && closed.empty(); }
};

// The pointers point into the two lists, which must outlive the result.
PortChanges detect_port_changes(const std::vector<PortView>& previous, const std::vector<PortView>& current);

}  // namespace tarnwick::core
