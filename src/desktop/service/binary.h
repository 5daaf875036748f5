#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "desktop/service/tool_run.h"

// Finding the service executable "tarnwickd" and starting it directly in the background.
namespace tarnwick::desktop::commands {

// Where the search looks, in its order.
struct BinaryPlaces {
  std::optional<std::filesystem::path> named;    // `TARNWICKD_BIN`, when set and valid UTF-8
  std::optional<std::filesystem::path> own_exe;  // the running executable
  // The working directory, or the error text for when it cannot be determined.
  core::TextResult<std::filesystem::path> working_dir;
};

// The places of this process: its environment, /proc/self/exe and its working directory.
BinaryPlaces current_binary_places();

// The first path that exists (a directory named by `TARNWICKD_BIN` counts): the named path,
// "tarnwickd" beside the running executable, then in the working directory and up to five of
// its ancestors "tarnwick/target/debug/tarnwickd", "target/debug/tarnwickd",
// "tarnwick/target/release/tarnwickd", "target/release/tarnwickd" and "tarnwickd". Errors:
// "获取当前目录失败: " + the system's text, and
// "未找到 tarnwickd 可执行文件；可通过环境变量 TARNWICKD_BIN 指定路径".
core::TextResult<std::filesystem::path> find_tarnwickd_binary(const BinaryPlaces& places);
core::TextResult<std::filesystem::path> find_tarnwickd_binary();

// How long the start waits for the started executable's verdict: longer than the 10 s that the
// executable itself waits for its detached service, so that its own verdict is heard.
inline constexpr std::chrono::seconds kStarterWait{15};

// Starts the found executable with "--daemon" and waits (up to `kStarterWait`) for the process
// started, which exits once its detached service is ready or has failed. Errors: those of
// `find_tarnwickd_binary`, and "启动 tarnwickd 失败: " + the system's text when it cannot start,
// or + what the service reported on standard error when it failed. Blocks the calling thread.
core::TextResult<void> spawn_daemon_detached();

}  // namespace tarnwick::desktop::commands
