#pragma once

#include <cstdint>

#include "core/base/result.h"
#include "core/ports/models.h"

// How many sockets of each transport this network namespace holds, as the kernel keeps count of
// them in /proc/net/sockstat and /proc/net/sockstat6 ("TCP: inuse N", "UDP6: inuse N"). Reading
// the counts costs the same however many sockets there are, unlike listing them.
namespace tarnwick::core {

struct SocketCounts {
  std::uint64_t tcp = 0;  // IPv4 and IPv6, listeners and connections alike
  std::uint64_t udp = 0;  // IPv4 and IPv6, with a peer or without

  std::uint64_t of(Protocol protocol) const { return protocol == Protocol::Tcp ? tcp : udp; }

  friend bool operator==(const SocketCounts&, const SocketCounts&) = default;
};

// The counts now. `ScanFailed` naming the file when one cannot be read or lacks a count.
Result<SocketCounts> read_socket_counts();

}  // namespace tarnwick::core
