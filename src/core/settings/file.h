#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "core/base/result.h"
#include "core/settings/records.h"

namespace tarnwick::core {

// How long an edit waits for another process to let go of the settings lock before it fails.
inline constexpr std::chrono::seconds kSettingsLockWait{5};
// The file in the settings folder whose lock the edits of different processes take turns under.
inline constexpr const char* kSettingsLockFile = ".config.toml.lock";

// Finds the settings file "config.toml", loads the document from it and saves it whole. Each
// user builds its own manager, which holds only the path; the document last read is kept for
// the whole process while the file stays as it was (see `load_shared`). Every failure is a
// `ConfigError`.
class ConfigManager {
 public:
  // Resolves `paths::settings_dir()` and, when nothing exists at that path, creates it with its
  // missing parents (mode 0700). The settings file itself is not touched.
  static Result<ConfigManager> locate();

  // The document in the file; the defaults when the file's status cannot be obtained (no file
  // is created then). A file that exists but cannot be read or parsed is an error, never the
  // defaults. A symbolic link at the path is followed to its end, as a save follows it; the file
  // there is opened without waiting and without following a further link, and anything but a
  // regular file is refused (a FIFO would keep the reader waiting for a writer).
  Result<AppConfig> load() const;
  // The same document, shared: while the file keeps the inode, size and times it was read with,
  // the document read then comes back without reading the file. A file changed within a moment
  // of its read (when its times alone may not tell a second change) is read again, and when its
  // bytes are the same the same document comes back, so that what readers make of it can be
  // kept with it. Saves, edits of other processes and a replaced file are all seen by the next
  // load. Failures are not kept.
  Result<std::shared_ptr<const AppConfig>> load_shared() const;

  // Replaces the file with the whole document. The new text goes to a temporary file in the
  // same directory that is flushed to disk and renamed over the settings file, so a reader
  // never sees a partly written file and a failed save leaves the previous one as it was;
  // temporary files that a crashed writer left are removed. A new file is 0600; an existing one
  // keeps its mode. A symbolic link at the path stays and its target is replaced. Takes
  // `lock_settings_edits`, and fails ("failed to write config: " and why) when it cannot.
  Result<void> save(const AppConfig& config) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ConfigManager(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// Held over one load-edit-save of the settings file; see `lock_settings_edits`.
class SettingsEditLock {
 public:
  SettingsEditLock(SettingsEditLock&& other) noexcept;
  SettingsEditLock& operator=(SettingsEditLock&&) = delete;
  // The outermost holder of this process lets the other processes in.
  ~SettingsEditLock();

  // Whether the lock is held, or the `ConfigError` that says why not: the edit must not save.
  const Result<void>& held() const { return held_; }

 private:
  friend SettingsEditLock lock_settings_edits();
  explicit SettingsEditLock(std::unique_lock<std::recursive_mutex> held) : mutex_(std::move(held)) {}
  explicit SettingsEditLock(Error why);

  std::unique_lock<std::recursive_mutex> mutex_;
  Result<void> held_ = ok();
  bool counted_ = true;  // false once moved from
};

// The lock over every load-edit-save of the settings file, among the threads of this process
// and among the processes that edit the same file (two velmoras, a velmora beside a tool): each
// edit loads the whole document and saves it whole, so two overlapping edits would each save
// the document without the other's change. An edit that spans several steps (a manager loaded,
// changed and saved) holds the lock from its load to its last save. Reentrant within a thread,
// so that its holder may call `update_settings` and `ConfigManager::save`, which take it too.
// Across processes it is an exclusive `flock` on `kSettingsLockFile` in the settings folder (a
// `LockFile`: the user's own, so that no other user can hold it), taken by the outermost holder
// of a process; when that file cannot be locked (another user's file, a symbolic link stands
// there) the edit goes on under this process's lock alone, and the reason is logged. Waits for the other edits of this
// process, and at most `kSettingsLockWait` from its start for another process; after that the lock is not held
// (`held()` says why) and, while the failed holder lives, every
// attempt of its thread fails at once with the same cause, so that each save inside the edit
// fails with its own prefix and the edit waits only once. Loads alone never take it: a save
// replaces the file whole by rename.
[[nodiscard]] SettingsEditLock lock_settings_edits();

// The settings document from the file that `ConfigManager::locate` finds: the one way to read
// the settings. Errors of either step come back unchanged.
Result<AppConfig> load_settings();
// The same as `ConfigManager::load_shared`.
Result<std::shared_ptr<const AppConfig>> load_shared_settings();

// Loads the document afresh, lets `edit` change it and saves it whole, so that sections other
// than the edited ones keep what other writers saved meanwhile, under `lock_settings_edits`.
// Nothing is written when the load fails, or when the lock cannot be had.
template <typename Edit>
Result<void> update_settings(Edit&& edit) {
  const auto editing = lock_settings_edits();
  auto manager = ConfigManager::locate();
  if (!manager) return fail(std::move(manager).error());
  auto config = manager->load();
  if (!config) return fail(std::move(config).error());
  std::forward<Edit>(edit)(*config);
  return manager->save(*config);
}

}  // namespace tarnwick::core
