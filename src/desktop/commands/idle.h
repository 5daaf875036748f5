#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/command.h"

// The commands that look into the idle supervisor and steer it: the processes past their
// timeout, restarting one process's idle clock, and pausing automatic termination.
namespace tarnwick::desktop::commands {

// The process of an idle row: smaller than the scanner's process record.
struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
};

// One process whose idle time has reached its timeout. Written with camel-case members.
struct IdlePortInfo {
  std::uint16_t port = 0;
  ProcessInfo process;
  std::uint64_t idle_seconds = 0;
  std::uint64_t timeout_secs = 0;
  std::uint64_t memory_bytes = 0;
  bool auto_terminate = false;
  std::optional<std::uint64_t> grace_remaining_secs;  // none without a grace deadline
};

core::OrderedJson to_json(const IdlePortInfo& info);

// The processes past their timeout, after one update of the supervisor with a fresh scan. The
// threshold is only logged. Never ends a process or warns, paused or not.
CommandResult get_idle_ports(Desktop& app, std::optional<std::uint64_t> threshold);
// Restarts the idle clock of the first scanned process that holds `port`; a process that is not
// tracked (or may not be cancelled) is only logged.
CommandResult ignore_idle_port(Desktop& app, std::uint16_t port);
CommandResult pause_idle_manager(Desktop& app);
// Unpausing drops every tracked state, so all idle clocks start again.
CommandResult resume_idle_manager(Desktop& app);
// Pauses (`enabled`) or resumes; answers `enabled` and the paused flag afterwards.
CommandResult toggle_fullscreen_protection(Desktop& app, bool enabled);

}  // namespace tarnwick::desktop::commands
