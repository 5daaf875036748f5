#include "desktop/service/binary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/system/subprocess.h"

namespace tarnwick::desktop::commands {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBinaryName = "tarnwickd";
constexpr int kSearchedDirectories = 6;  // the working directory and five ancestors

bool has_metadata(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

BinaryPlaces current_binary_places() {
  BinaryPlaces places{std::nullopt, std::nullopt, fs::path()};
  if (const char* named = std::getenv("TARNWICKD_BIN"); named != nullptr && core::text::is_valid_utf8(named)) {
    places.named = fs::path(named);
  }
  std::error_code ec;
  if (fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec) places.own_exe = std::move(exe);
  if (fs::path cwd = fs::current_path(ec); !ec) {
    places.working_dir = std::move(cwd);
  } else {
    places.working_dir = core::fail("获取当前目录失败: " + core::Error::os_error_text(ec.value()));
  }
  return places;
}

core::TextResult<fs::path> find_tarnwickd_binary(const BinaryPlaces& places) {
  if (places.named && has_metadata(*places.named)) return *places.named;
  if (places.own_exe && places.own_exe->has_parent_path()) {
    fs::path beside = places.own_exe->parent_path() / kBinaryName;
    if (has_metadata(beside)) return beside;
  }
  if (!places.working_dir) return core::fail(places.working_dir.error());
  fs::path dir = *places.working_dir;
  for (int tried = 0; tried < kSearchedDirectories; ++tried) {
    for (const fs::path& candidate :
         {dir / "tarnwick" / "target" / "debug" / kBinaryName, dir / "target" / "debug" / kBinaryName,
          dir / "tarnwick" / "target" / "release" / kBinaryName, dir / "target" / "release" / kBinaryName,
          dir / kBinaryName}) {
      if (has_metadata(candidate)) return candidate;
    }
    if (!dir.has_relative_path()) break;  // the root has no parent
    dir = dir.parent_path();
  }
  return core::fail("未找到 tarnwickd 可执行文件；可通过环境变量 TARNWICKD_BIN 指定路径");
}

core::TextResult<fs::path> find_tarnwickd_binary() { return find_tarnwickd_binary(current_binary_places()); }

core::TextResult<void> spawn_daemon_detached() {
  auto binary = find_tarnwickd_binary();
  if (!binary) return core::fail(binary.error());
  core::subprocess::Options options;
  options.timeout = kStarterWait;
  // An absolute path, so that a bare file name is never looked up through the search path. The
  // started process waits for its detached service to be ready and exits; when the service
  // failed, it says why on its standard error.
  auto started = core::subprocess::run(fs::absolute(*binary).string(), {"--daemon"}, options);
  if (!started) return core::fail("启动 tarnwickd 失败: " + system_error_text(started.error()));
  // A starter still waiting at the deadline is no verdict: the state wait that follows decides.
  if (started->status.success() || started->timed_out) return {};
  return core::fail("启动 tarnwickd 失败: " + failure_detail(*started));
}

}  // namespace tarnwick::desktop::commands
