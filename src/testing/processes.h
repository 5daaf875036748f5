#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "core/system/pinned_process.h"
#include "core/system/proc_table.h"

// What tests ask about the processes they started.
namespace tarnwick::testing {

// The process running now as a scan would record it: its id and start time (absent when no
// such process exists).
inline core::ProcessIdentity identity_of(pid_t pid) {
  const auto id = static_cast<std::uint32_t>(pid);
  const std::optional<core::ProcessStatus> status = core::read_process_status(id);
  return core::ProcessIdentity{id, status ? std::optional<std::uint64_t>(status->start_time) : std::nullopt};
}

// Whether the process still runs: signal 0 reaches it and it has not ended (no zombie).
inline bool is_running(pid_t pid) {
  const std::optional<core::ProcessStatus> status = core::read_process_status(static_cast<std::uint32_t>(pid));
  return ::kill(pid, 0) == 0 && status && !core::is_ended_state(status->state);
}

}  // namespace tarnwick::testing
