/*
 * Finds the sockets of a process by reading the link text of its descriptors under /proc. A full
 * listing walks the folder, keeps the links that parse as sockets and sorts them by descriptor;
 * the inode list is built from that listing. A single descriptor goes through the same link parser
 * without a walk, and the count of open descriptors comes from the folder's size alone.
 */
#include "core/system/socket_inodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace tarnwick::core {
namespace {

// A link text is at most "socket:[" and 20 digits and "]"; a longer one is no socket.
using LinkBuffer = std::array<char, 64>;

// The inode of a link text "socket:[N]"; nothing for any other kind of descriptor.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  // For "socket:[12345]", 14 characters long, this takes 14 - 8 - 1 = 5 characters from position
  // 8: "12345".
  const std::string_view digits = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  // Both checks are needed: "socket:[]" has no digits and gives an error, while "socket:[12x]"
  // parses 12 but stops before the end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

std::optional<std::uint64_t> linked_socket(int dir_fd, const char* name) {
  LinkBuffer link{};
  const ssize_t length = ::readlinkat(dir_fd, name, link.data(), link.size());
  // readlinkat adds no NUL and cuts a long text silently, so a full buffer may hold only part of a
  // link and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  return socket_inode(std::string_view(link.data(), static_cast<std::size_t>(length)));
}

std::string descriptors_folder(std::uint32_t pid) { return "/proc/" + std::to_string(pid) + "/fd"; }

}  // namespace

std::optional<std::vector<SocketDescriptor>> socket_descriptors(std::uint32_t pid) {
  const int dir_fd = ::open(descriptors_folder(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  // From here the stream owns `dir_fd` and closedir closes it; only when fdopendir fails must it
  // be closed by hand. It stays usable for readlinkat during the walk.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::vector<SocketDescriptor> sockets;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Skips "." and "..", which are not numbers.
    if (error != std::errc() || end != name.data() + name.size()) continue;
    if (auto inode = linked_socket(dir_fd, entry->d_name)) sockets.push_back({fd, *inode});
  }
  ::closedir(dir);
  std::sort(sockets.begin(), sockets.end(),
            [](const SocketDescriptor& a, const SocketDescriptor& b) { return a.fd < b.fd; });
  return sockets;
}

std::optional<std::vector<std::uint64_t>> socket_inodes(std::uint32_t pid) {
  auto sockets = socket_descriptors(pid);
  if (!sockets) return std::nullopt;
  std::vector<std::uint64_t> inodes;
  inodes.reserve(sockets->size());
  for (const SocketDescriptor& socket : *sockets) inodes.push_back(socket.inode);
  std::sort(inodes.begin(), inodes.end());
  // std::unique drops only neighbouring equals, hence the sort before it: 900, 700, 900 becomes
  // 700, 900, 900 and then 700, 900.
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  return inodes;
}

std::optional<std::uint64_t> socket_inode_at(std::uint32_t pid, int fd) {
  const std::string path = descriptors_folder(pid) + "/" + std::to_string(fd);
  // The path is absolute, so AT_FDCWD has no effect on where it leads.
  return linked_socket(AT_FDCWD, path.c_str());
}

std::optional<std::uint64_t> open_descriptor_count(std::uint32_t pid) {
  struct stat folder {};
  // Kernels before 6.2 give the folder a size of 0, as they do to a process with none open.
  if (::stat(descriptors_folder(pid).c_str(), &folder) != 0 || folder.st_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(folder.st_size);
}

}  // namespace tarnwick::core
