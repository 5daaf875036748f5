#include "core/settings/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/base/file_read.h"
#include "core/base/file_write.h"
#include "core/base/lock_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/settings/toml.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.toml";
constexpr std::string_view kTarget = "tarnwick_core::config";

// The file at the end of the symbolic links at `path`: a load reads it and a save renames the
// new text over it, so that a link the user made (into a dotfiles folder) stays.
fs::path link_target(fs::path path) {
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

std::string lock_wait_text() { return std::to_string(kSettingsLockWait.count()) + " s"; }

// What tells one state of a file from another: a save puts a new file in place (a new inode), an
// edit in place changes its size or its times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::timespec modified{};
  std::timespec changed{};

  explicit FileStamp(const struct stat& status)
      : device(status.st_dev),
        inode(status.st_ino),
        mode(status.st_mode),
        size(status.st_size),
        modified(status.st_mtim),
        changed(status.st_ctim) {}

  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    const auto same = [](const std::timespec& x, const std::timespec& y) {
      return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.device == b.device && a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
           same(a.modified, b.modified) && same(a.changed, b.changed);
  }
};

// A file's times advance in steps (a clock tick on a local file system, up to 2 s on others, and
// a file server's clock may stray): two writes within one step can leave the same times. A
// stamp read more than this after the file's last change tells every later change.
constexpr std::chrono::seconds kTimeStep{2};

bool settled(const FileStamp& stamp, std::chrono::system_clock::time_point read_at) {
  const std::timespec& last = std::max(stamp.modified, stamp.changed, [](const auto& a, const auto& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
  });
  const auto last_change =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(last.tv_sec) + std::chrono::nanoseconds(last.tv_nsec)));
  return last_change + kTimeStep < read_at;
}

// The document last read from the settings file, with the text and the stamp it was read with.
// One for the process: it has one settings file (tests move it, and it is then read anew).
class ReadDocument {
 public:
  // The kept document, when `now` is the stamp it was read with and that stamp tells changes.
  std::shared_ptr<const AppConfig> unchanged(const fs::path& path, const FileStamp& now) {
    std::lock_guard lock(mutex_);
    if (!config_ || path != path_ || !settled_ || !(now == *stamp_)) return nullptr;
    return config_;
  }

  // After a read of `text` with `stamp`: the kept document when `text` is the one it came from
  // (it is then kept with the new stamp), else nothing.
  std::shared_ptr<const AppConfig> same_text(const fs::path& path, const FileStamp& stamp, bool settled,
                                             const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!config_ || path != path_ || text != text_) return nullptr;
    stamp_ = stamp;
    settled_ = settled;
    return config_;
  }

  void keep(const fs::path& path, const FileStamp& stamp, bool settled, std::string text,
            std::shared_ptr<const AppConfig> config) {
    std::lock_guard lock(mutex_);
    path_ = path;
    stamp_ = stamp;
    settled_ = settled;
    text_ = std::move(text);
    config_ = std::move(config);
  }

 private:
  std::mutex mutex_;
  fs::path path_;
  std::optional<FileStamp> stamp_;
  bool settled_ = false;
  std::string text_;
  std::shared_ptr<const AppConfig> config_;
};

ReadDocument& read_document() {
  static ReadDocument document;
  return document;
}

// The defaults, one document for every load that finds no file.
const std::shared_ptr<const AppConfig>& default_document() {
  static const auto defaults = std::make_shared<const AppConfig>();
  return defaults;
}

// The lock of this process and what it holds of the other processes' lock. `depth` and `held`
// are touched only while `editing` is held.
struct EditLock {
  std::recursive_mutex editing;
  int depth = 0;
  std::optional<LockFile> held;
};

EditLock& edit_lock() {
  static EditLock lock;
  return lock;
}

// A failed attempt of this thread and the holders made inside it while it lives.
struct FailedEdit {
  int depth = 0;
  std::optional<Error> why;
};
thread_local FailedEdit failed_edit;

// Waits until `deadline` (one try when it has passed) for the exclusive lock of the settings
// folder's lock file: the lock, nothing (logged) when it cannot be taken at all, or the error
// when another process held it all that time. A file of its own beside the settings: a save
// replaces the settings file by another one, and a lock on the file would stay with the one
// replaced. One lock per process: two of one process would lock each other out.
Result<std::optional<LockFile>> lock_other_processes_out(std::chrono::steady_clock::time_point deadline) {
  const fs::path dir = paths::settings_dir();
  const fs::path file = dir / kSettingsLockFile;
  (void)make_settings_dir(dir);
  auto held = LockFile::take(file, deadline);
  // A folder that is not there and cannot be made fails the edit's own load or save.
  if (!held && held.error().code() == ENOENT) return std::nullopt;
  if (!held) {
    log::warn(kTarget, "Cannot lock the settings against other processes: " + text::debug_quote(file.string()) + ": " +
                           held.error().message());
    return std::nullopt;
  }
  if (!*held) {
    return fail(Error::config_error("another process has held the lock on the settings folder " +
                                    text::debug_quote(dir.string()) + " for " + lock_wait_text()));
  }
  return held;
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
  auto shared = load_shared();
  if (!shared) return fail(std::move(shared).error());
  return **shared;
}

Result<std::shared_ptr<const AppConfig>> ConfigManager::load_shared() const {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return default_document();
  ReadDocument& kept = read_document();
  if (auto document = kept.unchanged(path_, FileStamp(status))) return document;

  const auto read_at = std::chrono::system_clock::now();
  auto fd = open_regular_file(link_target(path_).c_str(), O_RDONLY, Links::Refuse);
  if (!fd) return fail(Error::config_error("failed to read config: " + fd.error().message()));
  std::string content;
  struct stat opened {};
  Result<void> read = ::fstat(*fd, &opened) == 0 ? read_to_end(*fd, content) : fail(Error::io_errno(errno));
  ::close(*fd);
  if (!read) return fail(Error::config_error("failed to read config: " + read.error().message()));

  const FileStamp stamp(opened);
  const bool stamp_tells = settled(stamp, read_at);
  if (auto document = kept.same_text(path_, stamp, stamp_tells, content)) return document;
  if (!text::is_valid_utf8(content)) {
    return fail(Error::config_error("failed to read config: stream did not contain valid UTF-8"));
  }
  auto config = app_config_from_toml(content);
  if (!config) return fail(Error::config_error("failed to parse config: " + config.error().message()));
  auto document = std::make_shared<const AppConfig>(std::move(*config));
  kept.keep(path_, stamp, stamp_tells, std::move(content), document);
  return document;
}

SettingsEditLock lock_settings_edits() {
  if (failed_edit.depth > 0) return SettingsEditLock(*failed_edit.why);
  // The other edits of this process take their bounded time each; the wait for other
  // processes counts from the start, so an edit queued behind one that waits for them is not
  // kept waiting a second time.
  const auto deadline = std::chrono::steady_clock::now() + kSettingsLockWait;
  EditLock& lock = edit_lock();
  std::unique_lock held(lock.editing);
  if (lock.depth == 0) {
    auto held = lock_other_processes_out(deadline);
    if (!held) return SettingsEditLock(std::move(held).error());
    lock.held = std::move(*held);
  }
  ++lock.depth;
  return SettingsEditLock(std::move(held));
}

SettingsEditLock::SettingsEditLock(Error why) : held_(fail(std::move(why))) {
  if (failed_edit.depth++ == 0) failed_edit.why = held_.error();
}

SettingsEditLock::SettingsEditLock(SettingsEditLock&& other) noexcept
    : mutex_(std::move(other.mutex_)), held_(std::move(other.held_)), counted_(std::exchange(other.counted_, false)) {}

SettingsEditLock::~SettingsEditLock() {
  if (!counted_) return;
  if (!held_) {
    if (--failed_edit.depth == 0) failed_edit.why.reset();
    return;
  }
  EditLock& lock = edit_lock();
  if (--lock.depth == 0) lock.held.reset();
}

Result<AppConfig> load_settings() {
  auto manager = ConfigManager::locate();
  if (!manager) return fail(std::move(manager).error());
  return manager->load();
}

Result<std::shared_ptr<const AppConfig>> load_shared_settings() {
  auto manager = ConfigManager::locate();
  if (!manager) return fail(std::move(manager).error());
  return manager->load_shared();
}

Result<void> ConfigManager::save(const AppConfig& config) const {
  auto text = to_toml(config);
  if (!text) return fail(Error::config_error("failed to serialize config: " + text.error().message()));
  const auto editing = lock_settings_edits();
  if (const Result<void>& held = editing.held(); !held) {
    return fail(Error::config_error("failed to write config: " + held.error().message()));
  }
  const fs::path target = link_target(path_);
  if (auto written = replace_file(target, *text, replacement_mode(target)); !written) {
    return fail(Error::config_error("failed to write config: " + written.error().message()));
  }
  return ok();
}

}  // namespace tarnwick::core
