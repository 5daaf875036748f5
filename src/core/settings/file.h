#pragma once

#include <filesystem>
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
  // never sees a partly written file and a failed save leaves the previous one as it was. A new
  // file is 0600; an existing one keeps its mode.
  Result<void> save(const AppConfig& config) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ConfigManager(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// The settings document from the file that `ConfigManager::locate` finds: the one way to read
// the settings. Errors of either step come back unchanged.
Result<AppConfig> load_settings();

// Loads the document afresh, lets `edit` change it and saves it whole, so that sections other
// than the edited ones keep what other writers saved meanwhile. Nothing is written when the
// load fails.
template <typename Edit>
Result<void> update_settings(Edit&& edit) {
  auto manager = ConfigManager::locate();
  if (!manager) return fail(std::move(manager).error());
  auto config = manager->load();
  if (!config) return fail(std::move(config).error());
  std::forward<Edit>(edit)(*config);
  return manager->save(*config);
}

}  // namespace tarnwick::core
