#include "desktop/service/control_file.h"

#include <nlohmann/json.hpp>

#include "core/base/file_read.h"
#include "core/base/file_write.h"
#include "core/base/paths.h"
#include "ipc/service_log.h"

namespace tarnwick::desktop::commands {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr bool kDefaultAutoRestart = true;
constexpr std::string_view kMember = "auto_restart";

std::string pid_path_error(const ipc::PidFileError& error) { return "获取 PID 文件路径失败: " + error.to_string(); }

}  // namespace

core::TextResult<fs::path> daemon_log_path() {
  auto path = ipc::log_file_path();
  if (!path) return core::fail(pid_path_error(path.error()));
  return *path;
}

core::TextResult<fs::path> daemon_control_config_path() {
  auto pid_file = ipc::PidFile::make();
  if (!pid_file) return core::fail(pid_path_error(pid_file.error()));
  return pid_file->path().parent_path() / "daemon-control.json";
}

bool parse_daemon_control_config(std::string_view text) {
  // A byte-order mark is not JSON; the reader below would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return kDefaultAutoRestart;
  // The reader keeps the last of repeated members; a repeated "auto_restart" is counted here.
  int members = 0;
  const auto count = [&members](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string() &&
        parsed.get_ref<const std::string&>() == kMember) {
      ++members;
    }
    return true;
  };
  const Json value = Json::parse(text, count, false);
  if (value.is_discarded() || members > 1) return kDefaultAutoRestart;
  if (value.is_object()) {
    const auto it = value.find(kMember);
    if (it == value.end()) return kDefaultAutoRestart;
    return it->is_boolean() ? it->get<bool>() : kDefaultAutoRestart;
  }
  if (value.is_array() && value.size() == 1 && value[0].is_boolean()) return value[0].get<bool>();
  return kDefaultAutoRestart;
}

std::string render_daemon_control_config(bool auto_restart) {
  return std::string("{\n  \"auto_restart\": ") + (auto_restart ? "true" : "false") + "\n}";
}

bool read_daemon_control_config() {
  auto path = daemon_control_config_path();
  if (!path) return kDefaultAutoRestart;
  std::string text;
  // Never a FIFO, which would hold the status for ever.
  if (!core::read_regular_file_into(path->c_str(), text)) return kDefaultAutoRestart;
  return parse_daemon_control_config(text);
}

core::TextResult<void> write_daemon_control_config(bool auto_restart) {
  auto path = daemon_control_config_path();
  if (!path) return core::fail(path.error());
  // The folder is the service's cache folder: it holds the log, which may carry webhook
  // addresses, so a new one is the user's alone.
  if (const std::error_code ec = core::paths::create_private_dirs(path->parent_path())) {
    return core::fail("创建守护进程配置目录失败: " + core::Error::os_error_text(ec.value()));
  }
  // Replaced whole by rename, never written in place or through a link: a writer killed midway
  // or two at once would otherwise leave a broken file, which reads as auto-restart on.
  if (auto written = core::replace_file(*path, render_daemon_control_config(auto_restart), 0600); !written) {
    return core::fail("写入守护进程配置失败: " + core::Error::os_error_text(written.error().code()));
  }
  return {};
}

}  // namespace tarnwick::desktop::commands
