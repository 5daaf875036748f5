#pragma once

#include "desktop/command.h"
#include "desktop/service/log_lines.h"

// The service log view: the last lines of "tarnwickd.log" as time, level and message, and
// emptying the file.
namespace tarnwick::desktop::commands {

CommandResult get_daemon_logs(Desktop& app);
CommandResult clear_daemon_logs(Desktop& app);

}  // namespace tarnwick::desktop::commands
