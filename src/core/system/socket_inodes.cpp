#include "core/system/socket_inodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace tarnwick::core {
namespace {

// The inode of a link text "socket:[N]"; nothing for any other kind of descriptor.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  const std::string_view digits = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> socket_inodes(std::uint32_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::vector<std::uint64_t> inodes;
  // A link text is at most "socket:[" and 20 digits and "]"; a longer one is no socket.
  std::array<char, 64> link{};
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(dir_fd, entry->d_name, link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) continue;
    if (auto inode = socket_inode(std::string_view(link.data(), static_cast<std::size_t>(length)))) {
      inodes.push_back(*inode);
    }
  }
  ::closedir(dir);
  std::sort(inodes.begin(), inodes.end());
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  return inodes;
}

}  // namespace tarnwick::core
