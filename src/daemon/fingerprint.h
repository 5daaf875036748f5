#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ports/models.h"

// How the service tells that the listening ports changed between two refreshes: one hash of
// the whole port set, so that a refresh that finds the same set skips the notifications and
// the comparison by port.
namespace tarnwick::daemon {

// Marks "no scan recorded yet"; never used as a fingerprint otherwise.
inline constexpr std::uint64_t kNoFingerprint = ~std::uint64_t{0};

// SipHash-1-3 of `message` under the all-zero key.
std::uint64_t siphash13(std::string_view message);

// The hash of a port set: (port, pid, process name) per entry, sorted stably by port then pid,
// each written as port (2 bytes, little-endian), pid (4 bytes, little-endian), the name's bytes
// and 0xFF. Scan order does not change it; a changed name does.
std::uint64_t port_fingerprint(const std::vector<core::PortView>& ports);

}  // namespace tarnwick::daemon
