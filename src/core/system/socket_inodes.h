#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Which sockets a process holds, from the links of its open descriptors in /proc/<pid>/fd
// ("socket:[inode]"). The inode is the one the kernel's socket tables give, so the two sides
// tell which process holds which socket at the cost of that process's own descriptors alone.
// Nothing is answered when the descriptors cannot be read: the process does not exist, has
// ended, or belongs to another user. A caller that must know the answer belongs to one process
// checks after the call that this process still runs (a pin).
namespace tarnwick::core {

struct SocketDescriptor {
  int fd = -1;
  std::uint64_t inode = 0;

  friend bool operator==(const SocketDescriptor&, const SocketDescriptor&) = default;
};

// Every socket among the open descriptors of `pid`, in the order of their numbers. Descriptors
// that close during the read are left out.
std::optional<std::vector<SocketDescriptor>> socket_descriptors(std::uint32_t pid);

// The inodes of `socket_descriptors`, sorted, each once.
std::optional<std::vector<std::uint64_t>> socket_inodes(std::uint32_t pid);

// The socket that descriptor `fd` of `pid` is now; nothing when it is closed or no socket.
// One look, whatever else the process holds open.
std::optional<std::uint64_t> socket_inode_at(std::uint32_t pid, int fd);

// How many descriptors `pid` has open, as the kernel counts them (Linux 6.2 and later); nothing
// where the kernel does not tell, or the process cannot be read.
std::optional<std::uint64_t> open_descriptor_count(std::uint32_t pid);

}  // namespace tarnwick::core
