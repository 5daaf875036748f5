/*
 * Matches a process's socket descriptors against a sorted list of serving inodes, so that a later
 * look can recheck the match cheaply. The list comes from inodes_of, read_held filters the
 * descriptors through it, and still_held decides whether that result may be reused.
 */
#include "core/ports/held_sockets.h"

#include <algorithm>
#include <utility>

namespace tarnwick::core {
namespace {

std::vector<std::uint64_t> sorted_once(std::vector<std::uint64_t> inodes) {
  std::sort(inodes.begin(), inodes.end());
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  return inodes;
}

}  // namespace

std::vector<std::uint64_t> inodes_of(const std::vector<ListeningSocket>& sockets) {
  std::vector<std::uint64_t> inodes;
  inodes.reserve(sockets.size());
  for (const ListeningSocket& socket : sockets) inodes.push_back(socket.inode);
  return sorted_once(std::move(inodes));
}

std::optional<HeldSockets> read_held(std::uint32_t pid, const std::vector<std::uint64_t>& serving) {
  // Counted before the descriptors are listed: a socket opened in between makes the count too low,
  // say 10 against 11 later, and still_held refuses the result. Counted afterwards, it could be
  // missed for good.
  HeldSockets held{{}, open_descriptor_count(pid)};
  auto sockets = socket_descriptors(pid);
  if (!sockets) return std::nullopt;
  for (const SocketDescriptor& socket : *sockets) {
    if (std::binary_search(serving.begin(), serving.end(), socket.inode)) held.serving.push_back(socket);
  }
  return held;
}

bool still_held(std::uint32_t pid, const HeldSockets& known) {
  if (!known.open || open_descriptor_count(pid) != known.open) return false;
  // With no serving descriptors this is true, and the count alone decides.
  return std::all_of(known.serving.begin(), known.serving.end(),
                     [pid](const SocketDescriptor& socket) { return socket_inode_at(pid, socket.fd) == socket.inode; });
}

std::vector<std::uint64_t> held_inodes(const HeldSockets& held, const std::vector<std::uint64_t>& serving) {
  std::vector<std::uint64_t> inodes;
  for (const SocketDescriptor& socket : held.serving) {
    if (std::binary_search(serving.begin(), serving.end(), socket.inode)) inodes.push_back(socket.inode);
  }
  // Descriptors come in number order and two may name one socket.
  return sorted_once(std::move(inodes));
}

}  // namespace tarnwick::core
