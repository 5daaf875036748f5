#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Which sockets a process holds, from the links of its open descriptors in /proc/<pid>/fd
// ("socket:[inode]"). The inode is the one the kernel's socket tables give, so the two sides
// tell which process holds which socket at the cost of that process's own descriptors alone.
namespace tarnwick::core {

// The inodes of every socket among the open descriptors of `pid`, sorted, each once. Nothing
// when its descriptors cannot be read: it does not exist, has ended, or belongs to another
// user. Descriptors that close during the read are left out. A caller that must know the
// answer belongs to one process checks after the call that this process still runs (a pin).
std::optional<std::vector<std::uint64_t>> socket_inodes(std::uint32_t pid);

}  // namespace tarnwick::core
