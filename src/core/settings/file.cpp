#include "core/settings/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/file_read.h"
#include "core/base/file_write.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/settings/toml.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.toml";
constexpr std::string_view kTarget = "tarnwick_core::config";

// The whole content of the file, or the `Io` error of the failing call.
Result<std::string> read_file(const fs::path& path) {
  std::string content;
  if (Result<void> read = read_file_into(path.c_str(), content); !read) return fail(std::move(read).error());
  return content;
}

// The file that a save should replace: a symbolic link is followed, so that renaming the new
// text into place keeps the link and updates what it points to.
fs::path replacement_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// The settings hold webhook addresses with their tokens: a new file is the user's alone, and
// an existing one keeps the permission bits the user gave it.
mode_t replacement_mode(const fs::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return 0600;
}

// Creates the settings folder with its missing parents (0700) when nothing is at its path.
std::error_code make_settings_dir(const fs::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) == 0) return {};
  return paths::create_private_dirs(dir);
}

// The lock of this process and what it holds of the other processes' lock. `depth` and `fd` are
// touched only while `editing` is held.
struct EditLock {
  std::recursive_mutex editing;
  int depth = 0;
  int fd = -1;
};

EditLock& edit_lock() {
  static EditLock lock;
  return lock;
}

// Waits for the exclusive lock of the settings folder; its descriptor, or -1 (logged) when it
// cannot be had. The folder, not the file: a save replaces the file by another one, and a lock
// on the file would stay with the one replaced. One descriptor per process: two of one process
// would lock each other out.
int lock_other_processes_out() {
  const fs::path dir = paths::settings_dir();
  const auto cannot = [&dir](int error) {
    log::warn(kTarget, "Cannot lock the settings against other processes: " + text::debug_quote(dir.string()) + ": " +
                           Error::os_error_text(error));
    return -1;
  };
  (void)make_settings_dir(dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that is not there and cannot be made fails the edit's own load or save.
    return errno == ENOENT ? -1 : cannot(errno);
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    return cannot(error);
  }
  return fd;
}

}  // namespace

Result<ConfigManager> ConfigManager::locate() {
  const fs::path dir = paths::settings_dir();
  if (std::error_code ec = make_settings_dir(dir)) {
    return fail(Error::config_error("failed to create config dir: " + Error::os_error_text(ec.value())));
  }
  return ConfigManager(dir / kFileName);
}

Result<AppConfig> ConfigManager::load() const {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return AppConfig{};

  auto content = read_file(path_);
  if (!content) return fail(Error::config_error("failed to read config: " + content.error().message()));
  if (!text::is_valid_utf8(*content)) {
    return fail(Error::config_error("failed to read config: stream did not contain valid UTF-8"));
  }

  auto config = app_config_from_toml(*content);
  if (!config) return fail(Error::config_error("failed to parse config: " + config.error().message()));
  return config;
}

SettingsEditLock lock_settings_edits() {
  EditLock& lock = edit_lock();
  std::unique_lock held(lock.editing);
  if (lock.depth++ == 0) lock.fd = lock_other_processes_out();
  return SettingsEditLock(std::move(held));
}

SettingsEditLock::~SettingsEditLock() {
  if (!held_.owns_lock()) return;
  EditLock& lock = edit_lock();
  if (--lock.depth == 0 && lock.fd >= 0) {
    // Closing the only descriptor that holds the lock releases it.
    ::close(lock.fd);
    lock.fd = -1;
  }
}

Result<AppConfig> load_settings() {
  auto manager = ConfigManager::locate();
  if (!manager) return fail(std::move(manager).error());
  return manager->load();
}

Result<void> ConfigManager::save(const AppConfig& config) const {
  auto text = to_toml(config);
  if (!text) return fail(Error::config_error("failed to serialize config: " + text.error().message()));
  const auto editing = lock_settings_edits();
  const fs::path target = replacement_target(path_);
  if (auto written = replace_file(target, *text, replacement_mode(target)); !written) {
    return fail(Error::config_error("failed to write config: " + written.error().message()));
  }
  return ok();
}

}  // namespace tarnwick::core
