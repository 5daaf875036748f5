#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/result.h"
#include "core/system/subprocess.h"

// Running the system tools that control the service (launchctl, id) and the texts that report
// their failures.
namespace tarnwick::desktop::commands {

// The system's own text for a failed system call ("No such file or directory (os error 2)"),
// the display text for any other error.
std::string system_error_text(const core::Error& error);

// The arguments as a bracketed list of quoted texts: ["bootout", "gui/501", "/tmp/a.plist"].
std::string argument_list(const std::vector<std::string>& args);

// What a failed run said: its trimmed standard error and standard output joined by "; ", the
// one of them that is not empty, or "exit status: " + code (or "signal: " + number).
std::string failure_detail(const core::subprocess::Output& output);

// Runs `program` (through the search path) with `args` to its end. Errors:
// "执行 " + program + " 失败: " + the system's text when it cannot start, and
// "命令执行失败: " + program + " " + the argument list + ": " + detail when it exits otherwise
// than with success. Blocks the calling thread.
core::TextResult<void> run_cmd(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarnwick::desktop::commands
