#pragma once

#include <chrono>

#include "desktop/command.h"
#include "desktop/service/tool_run.h"

// Installing the service as a launch agent, removing it, starting and stopping it (through
// launchctl when installed, else directly) and the auto-restart choice. Every launchctl call
// goes through `run_cmd`; the calls block the thread of the waiting commands' pool that runs
// the command (scheduler.h).
namespace tarnwick::desktop::commands {

// How long a start or stop waits for the wanted state, on each path it tries.
inline constexpr std::chrono::milliseconds kStateWait{5000};

// The body of "install_service" as "start_daemon" and "set_auto_restart" run it, logging
// "Command: install_service" each time as the command itself does: writes the property list, boots the job out,
// stops a service that still runs then (one started directly, which the job's start would find
// running and fail on; its stop's error ends the steps), boots the job in again, then enables and
// kick-starts it. A bootstrap that fails with an input/output error (the job is loaded already)
// counts as done.
core::TextResult<void> run_install_steps();

// SIGTERM to the service the PID file names (SIGKILL only when that signal cannot be sent), a wait
// until the service is down, then the PID file's removal.
core::TextResult<void> stop_daemon_by_pid();

CommandResult install_service(Desktop& app);
CommandResult uninstall_service(Desktop& app);
CommandResult start_daemon(Desktop& app);
CommandResult stop_daemon(Desktop& app);
CommandResult set_auto_restart(Desktop& app, bool enabled);

}  // namespace tarnwick::desktop::commands
