#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/service/tool_run.h"

// The service as a per-user launch agent: its property list and the launchctl names of its
// domain and job.
namespace tarnwick::desktop::commands {

inline constexpr const char* kLaunchAgentLabel = "com.tarnwick.daemon";

// The property list that runs `binary` in the foreground at load, restarted on exit when
// `keep_alive`, its output and errors appended to `log_file`, with TARNWICK_LOG=info. The
// paths are XML-escaped, so that no path can add keys of its own.
std::string render_launchd_plist(const std::string& label, const std::filesystem::path& binary, bool keep_alive,
                                 const std::filesystem::path& log_file);

// $HOME/Library/LaunchAgents/com.tarnwick.daemon.plist; does not look at the file.
// Error: "获取 HOME 失败: " + why HOME cannot be used.
core::TextResult<std::filesystem::path> macos_launchd_plist_path();

// "gui/" + the output of `id -u`, trimmed. Errors: "执行 id -u 失败: " + the system's text or
// the tool's standard error, and "无法解析当前用户 uid" for an empty output.
core::TextResult<std::string> macos_launchctl_domain();

// The domain + "/" + the label, or the domain's error.
core::TextResult<std::string> macos_launchctl_service_target();

// Whether something exists at the property list's path (links followed).
bool is_service_installed();

// Whether launchctl's description of a loaded job (what `launchctl print` writes) tells a job
// whose program is down after a run that failed: its state "not running" and its last exit a
// failed start or an exit status other than 0. A stop, a signal or a clean exit is no failure.
bool describes_failing_job(std::string_view printed);

// Whether the service's job is loaded and failing, as `describes_failing_job` tells from
// `launchctl print`: a job whose every start fails (another service holds the PID file, the
// program is gone) is restarted by KeepAlive only to fail again. False when that cannot be
// told (nothing loaded, launchctl missing). Blocks while launchctl runs.
bool is_service_failing();

}  // namespace tarnwick::desktop::commands
