#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "core/settings/file.h"
#include "core/settings/records.h"
#include "core/system/subprocess.h"
#include "testing/files.h"
#include "testing/lock_holder.h"
#include "testing/temp_home.h"

// For tests of the settings users: a temporary home whose settings file can be written, read
// back, and made unusable by putting a directory in its place; a process holding their lock.
namespace tarnwick::testing {

class TestSettings {
 public:
  std::filesystem::path file() const { return home_.root() / "settings" / "config.toml"; }

  void write(const core::AppConfig& config) const {
    auto manager = core::ConfigManager::locate();
    if (!manager || !manager->save(config)) std::abort();
  }
  core::AppConfig read() const {
    auto loaded = core::load_settings();
    if (!loaded) std::abort();
    return *loaded;
  }
  void write_text(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string text() const { return read_file(file()); }

  // A directory where the file should be: every load and save fails until `restore`.
  void break_file() const {
    std::filesystem::remove(file());
    std::filesystem::create_directories(file());
  }
  void restore(const std::string& text) const {
    std::filesystem::remove_all(file());
    write_text(text);
  }

 private:
  TempHome home_;
};

// Another process of this user holding the settings lock of `settings_dir` (`hold_flock`).
inline std::optional<core::subprocess::Child> hold_settings_lock(const std::filesystem::path& settings_dir) {
  return hold_flock(settings_dir / core::kSettingsLockFile);
}

}  // namespace tarnwick::testing
