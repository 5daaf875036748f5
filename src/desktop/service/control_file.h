#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/service/tool_run.h"

// "daemon-control.json" beside the service's PID file: the user's choice whether the launch
// agent restarts the service when it exits (its KeepAlive value).
namespace tarnwick::desktop::commands {

// The service's log file "tarnwickd.log" beside its PID file.
// Error: "获取 PID 文件路径失败: " + why the PID file's folder cannot be used.
core::TextResult<std::filesystem::path> daemon_log_path();
// "daemon-control.json" beside the PID file; the same error.
core::TextResult<std::filesystem::path> daemon_control_config_path();

// The `auto_restart` value of a control file's text. Lenient: an object (other members
// ignored) or an array of at most one element; whatever is missing, repeated, of another type,
// not JSON or followed by more text reads as true.
bool parse_daemon_control_config(std::string_view text);
// The file's text: "{", two blanks and "\"auto_restart\": " + the value, "}" without a final
// line feed.
std::string render_daemon_control_config(bool auto_restart);

// The value in the control file; true whenever the file is missing or cannot be read.
bool read_daemon_control_config();
// Replaces the control file (0600) in one step, creating its folder (0700) when it is missing.
// Errors: "创建守护进程配置目录失败: " or "写入守护进程配置失败: " + the system's text.
core::TextResult<void> write_daemon_control_config(bool auto_restart);

}  // namespace tarnwick::desktop::commands
