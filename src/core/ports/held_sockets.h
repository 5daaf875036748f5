#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ports/socket_table.h"
#include "core/system/socket_inodes.h"

// Which of the serving sockets a process holds, from the links of its descriptors: read whole
// (one look at each descriptor), or checked again through the descriptors one read found (one
// look at each serving one).
namespace tarnwick::core {

// What one read of a process's descriptors found: the serving sockets among them by descriptor
// (in the order of their numbers), and how many it had open (absent where the kernel does not
// count them).
struct HeldSockets {
  std::vector<SocketDescriptor> serving;
  std::optional<std::uint64_t> open;

  friend bool operator==(const HeldSockets&, const HeldSockets&) = default;
};

// The inodes of `sockets`, sorted, each once: the serving sockets that the reads look for.
std::vector<std::uint64_t> inodes_of(const std::vector<ListeningSocket>& sockets);

// The serving sockets (`serving`, sorted) among the descriptors of `pid`, read whole, with how
// many descriptors it had open; none when they cannot be read.
std::optional<HeldSockets> read_held(std::uint32_t pid, const std::vector<std::uint64_t>& serving);

// Whether `pid` holds what `known` found, looked at through those descriptors alone: each still
// names its socket, and as many descriptors are open as then, so that none was added (a socket
// handed over by another holder). Where the kernel does not count them, never.
bool still_held(std::uint32_t pid, const HeldSockets& known);

// The inodes of `held` that are among `serving` (sorted), sorted, each once.
std::vector<std::uint64_t> held_inodes(const HeldSockets& held, const std::vector<std::uint64_t>& serving);

}  // namespace tarnwick::core
