#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ports/models.h"

// How the service tells that the listening ports changed between two refreshes.
namespace tarnwick::daemon {

// Marks "no scan recorded yet"; never used as a fingerprint otherwise.
inline constexpr std::uint64_t kNoFingerprint = ~std::uint64_t{0};

// SipHash-1-3 of `message` under the all-zero key.
std::uint64_t siphash13(std::string_view message);

// The hash of a port set: (port, pid, process name) per entry, sorted stably by port then pid,
// each written as port (2 bytes, little-endian), pid (4 bytes, little-endian), the name's bytes
// and 0xFF. Scan order does not change it; a changed name does.
std::uint64_t port_fingerprint(const std::vector<core::PortView>& ports);

// Ports by number alone: when several entries share one, the last of its list stands for it.
struct PortChanges {
  std::vector<const core::PortView*> opened;  // entries of the new list, by ascending port
  std::vector<const core::PortView*> closed;  // entries of the previous list, by ascending port

  bool empty() const { return opened.empty() && closed.empty(); }
};

// The pointers point into the two lists, which must outlive the result.
PortChanges detect_port_changes(const std::vector<core::PortView>& previous, const std::vector<core::PortView>& current);

}  // namespace tarnwick::daemon
