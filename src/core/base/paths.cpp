/*
 * Works out per-user directories from environment variables and creates directory chains that only
 * their owner can enter. data_dir and cache_dir share xdg_dir, which falls back to home_dir and
 * through it to the account database, while settings_dir reads the environment by itself and
 * always yields some path, if need be a relative one. Nothing is cached, so a changed variable
 * shows in the next call.
 */
#include "core/base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"

namespace tarnwick::core::paths {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// An empty or relative value counts as unset: "/srv/x" gives "/srv/x/tarnwick", but "x" gives the
// fallback under the home directory. The result is empty only when that fallback is needed and no
// home is found.
std::optional<fs::path> xdg_dir(const char* variable, const fs::path& fallback_under_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] != '\0' && fs::path(value).is_absolute()) {
    return fs::path(value) / "tarnwick";
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_under_home / "tarnwick";
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, and cast to size_t that would be a huge
  // allocation.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still returns 0, with found left null. The entry's strings lie in
  // buffer, so the path has to be copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

fs::path settings_dir() {
  if (auto dir = unicode_env("TARNWICK_CONFIG_DIR")) {
    std::string_view trimmed = text::trim(*dir);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  if (auto home = unicode_env("HOME")) return fs::path(*home) / ".config" / "tarnwick";
  if (auto appdata = unicode_env("APPDATA")) return fs::path(*appdata) / "tarnwick";
  return fs::path(".tarnwick");
}

std::optional<fs::path> data_dir() { return xdg_dir("XDG_DATA_HOME", fs::path(".local") / "share"); }

std::optional<fs::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::error_code create_private_dirs(const fs::path& dir) {
  const auto os_error = [](int value) { return std::error_code(value, std::system_category()); };
  // The missing folders, deepest first, up to the first one that exists.
  std::vector<fs::path> missing;
  // A relative path ends at an empty parent. The root is its own parent, so the check at the end
  // of the body is what stops the walk there.
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
      break;
    }
    // Only ENOENT means missing. A file used as a parent gives ENOTDIR here, before anything is
    // created.
    if (errno != ENOENT) return os_error(errno);
    missing.push_back(at);
    if (at.parent_path() == at) break;
  }
  // Reversed, so that each parent exists before its child. "c/tarnwick/" is listed both with and
  // without its slash; the second mkdir then meets EEXIST, which is accepted.
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // Another process may make the same folder at the same moment; what it made is checked below.
    if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  }
  // EEXIST doesn't tell a directory from a file, so this last look decides. It also turns an empty
  // dir, which skips both loops, into an error.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return os_error(errno);
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  return {};
}

}  // namespace tarnwick::core::paths
