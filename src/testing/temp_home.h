#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// For tests: a fresh temporary folder that every per-user place points into for the life of
// the object, so that no test reaches the real home directory. The environment as it was comes
// back when the object goes, and the folder is removed.
namespace tarnwick::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "home" / ".config");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CACHE_HOME", root_ / "cache");
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("TARNWICK_CONFIG_DIR", root_ / "settings");
    unset("APPDATA");
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "run");
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Sets or removes one variable until the object goes.
  void set(const std::string& name, const std::filesystem::path& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder in memory (/dev/shm) where the machine has one, else among the temporary
// folders; removed when the object goes. For tests of many saves at once: each save is flushed
// to its disk, and on a disk that other work keeps busy the flushes, not the test, take the time.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~MemoryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::testing
