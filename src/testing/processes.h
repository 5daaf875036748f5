#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "core/system/pinned_process.h"
#include "core/system/proc_table.h"
#include "testing/patience.h"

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

// Whether the process ends within `patience` (scaled for this machine): one that has been told to stop may still be
// finishing (a service removes its PID file before its last threads end).
inline bool ends_within(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patient(patience);
  while (is_running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The id of a process that has ended and been reaped, so that no process holds it (until the
// system hands it out again, which takes a full turn of the pid range).
inline pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace tarnwick::testing
