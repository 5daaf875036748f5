#pragma once

#include <filesystem>
#include <mutex>
#include <utility>

#include "core/base/result.h"
#include "core/settings/records.h"

namespace tarnwick::core {

// Finds the settings file "config.toml", loads the document from it and saves it whole.
// It holds only the path: nothing is cached, each load reads the file again, and every user
// builds its own manager. Every failure is a `ConfigError`.
class ConfigManager {
 public:
  // Resolves `paths::settings_dir()` and, when nothing exists at that path, creates it with its
  // missing parents (mode 0700). The settings file itself is not touched.
  static Result<ConfigManager> locate();

  // The document in the file; the defaults when the file's status cannot be obtained (no file
  // is created then). A file that exists but cannot be read or parsed is an error, never the
  // defaults.
  Result<AppConfig> load() const;

  // Replaces the file with the whole document. The new text goes to a temporary file in the
  // same directory that is flushed to disk and renamed over the settings file, so a reader
  // never sees a partly written file and a failed save leaves the previous one as it was;
  // temporary files that a crashed writer left are removed. A new file is 0600; an existing one
  // keeps its mode. A symbolic link at the path stays and its target is replaced. Takes
  // `lock_settings_edits`.
  Result<void> save(const AppConfig& config) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ConfigManager(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// Held over one load-edit-save of the settings file; see `lock_settings_edits`.
class SettingsEditLock {
 public:
  SettingsEditLock(SettingsEditLock&& other) noexcept = default;
  SettingsEditLock& operator=(SettingsEditLock&&) = delete;
  // The outermost holder of this process lets the other processes in.
  ~SettingsEditLock();

 private:
  friend SettingsEditLock lock_settings_edits();
  explicit SettingsEditLock(std::unique_lock<std::recursive_mutex> held) : held_(std::move(held)) {}

  std::unique_lock<std::recursive_mutex> held_;
};

// The lock over every load-edit-save of the settings file, among the threads of this process
// and among the processes that edit the same file (two velmoras, a velmora beside a tool): each
// edit loads the whole document and saves it whole, so two overlapping edits would each save
// the document without the other's change. An edit that spans several steps (a manager loaded,
// changed and saved) holds the lock from its load to its last save. Reentrant within a thread,
// so that its holder may call `update_settings` and `ConfigManager::save`, which take it too.
// Across processes it is an exclusive `flock` on the settings folder, taken by the outermost
// holder of a process; when the folder cannot be locked the edit goes on under this process's
// lock alone, and the reason is logged. Blocks while another holds it. Loads alone never take
// it: a save replaces the file whole by rename.
[[nodiscard]] SettingsEditLock lock_settings_edits();

// The settings document from the file that `ConfigManager::locate` finds: the one way to read
// the settings. Errors of either step come back unchanged.
Result<AppConfig> load_settings();

// Loads the document afresh, lets `edit` change it and saves it whole, so that sections other
// than the edited ones keep what other writers saved meanwhile, under `lock_settings_edits`.
// Nothing is written when the load fails.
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
