/*
 * Puts the program's own tool folders at the end of PATH. The start-up function reads the
 * executable's path, derives the folders from it and adds them one at a time, skipping any already
 * listed.
 */
#include "desktop/search_path.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tarnwick::desktop {

namespace {

// What the C library searches when PATH is unset.
std::string default_search_path() {
  // confstr counts the terminating null in the size and returns 0 when there is no value. The
  // resize below drops that null.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string text(size, '\0');
  ::confstr(_CS_PATH, text.data(), size);
  text.resize(size - 1);
  return text;
}

// Compares whole entries between colons, so "/a/bin" is not found in "/a/bin2".
bool has_entry(std::string_view path, std::string_view entry) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == entry) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

std::string search_path_with(std::optional<std::string_view> current, const std::filesystem::path& folder) {
  std::string path = current && !current->empty() ? std::string(*current) : default_search_path();
  if (has_entry(path, folder.native())) return path;
  return path + ":" + folder.native();
}

std::vector<std::filesystem::path> own_tool_folders(const std::filesystem::path& exe) {
  const std::filesystem::path folder = exe.parent_path();
  // Purely textual: /usr/bin/../libexec/tarnwick becomes /usr/libexec/tarnwick, whether or not the
  // folder exists.
  return {folder, (folder / ".." / "libexec" / "tarnwick").lexically_normal()};
}

void append_own_tool_folders_to_search_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return;
  const char* current = std::getenv("PATH");
  std::optional<std::string> path = current ? std::optional<std::string>(current) : std::nullopt;
  // The first pass turns an unset PATH into a value, so `path` is set by the time it is
  // dereferenced.
  for (const std::filesystem::path& folder : own_tool_folders(exe)) path = search_path_with(path, folder);
  ::setenv("PATH", path->c_str(), 1);
}

}  // namespace tarnwick::desktop
