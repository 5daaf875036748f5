#pragma once

#include <cstdint>

#include "core/base/result.h"

// Ends processes with POSIX signals and waits for them to disappear.
namespace tarnwick::core {

// Holds no state; every operation may run on any thread.
class ProcessManager {
 public:
  // SIGTERM. Errors: `PermissionDenied` "cannot terminate system process" for pids 0 and 1
  // (nothing is sent), `PermissionDenied` "cannot kill pid N" when the signal is not permitted,
  // `ProcessNotFound` when no such process exists (also for pids above 2147483647, which no
  // process can have and which are never signalled), `ProcessFailed` with the system's text
  // for any other failure.
  static Result<void> terminate(std::uint32_t pid);
  // SIGKILL, with the errors of `terminate`.
  static Result<void> force_kill(std::uint32_t pid);
  static Result<void> terminate_impl(std::uint32_t pid, bool force);

  // Polls every 50 ms until the process is gone (true) or `timeout_ms` has passed (false); the
  // limit is checked before every probe, so 0 returns false at once. A zombie (ended, not yet
  // reaped by its parent) counts as gone. Sleeps the calling thread.
  static bool wait_for_exit(std::uint32_t pid, std::uint64_t timeout_ms);

  // Signals, then waits as `wait_for_exit`. A process that is already gone gives true.
  static Result<bool> terminate_and_wait(std::uint32_t pid, bool force, std::uint64_t timeout_ms);
};

}  // namespace tarnwick::core
