#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/base/result.h"
#include "core/system/pinned_process.h"

// The one way to end a process: pinned by its identity, signalled and waited for by a policy.
namespace tarnwick::core {

// Which signals are sent and how long each is waited for.
class TerminationPolicy {
 public:
  using Wait = std::chrono::milliseconds;

  // SIGTERM, then up to `wait`; a process that outlives it is left running.
  static constexpr TerminationPolicy graceful(Wait wait) { return {wait, std::nullopt}; }
  // SIGKILL, then up to `wait`.
  static constexpr TerminationPolicy force(Wait wait) { return {std::nullopt, wait}; }
  // SIGTERM and up to `graceful_wait`; then, if it still runs, SIGKILL and up to `forced_wait`.
  static constexpr TerminationPolicy escalating(Wait graceful_wait, Wait forced_wait) {
    return {graceful_wait, forced_wait};
  }

  // The wait after SIGTERM; absent when the graceful step is skipped.
  const std::optional<Wait>& graceful_wait() const { return graceful_wait_; }
  // The wait after SIGKILL; absent when there is no forced step.
  const std::optional<Wait>& forced_wait() const { return forced_wait_; }

  friend bool operator==(const TerminationPolicy&, const TerminationPolicy&) = default;

 private:
  constexpr TerminationPolicy(std::optional<Wait> graceful_wait, std::optional<Wait> forced_wait)
      : graceful_wait_(graceful_wait), forced_wait_(forced_wait) {}

  std::optional<Wait> graceful_wait_;
  std::optional<Wait> forced_wait_;
};

struct TerminationOutcome {
  // Gone within the waits, or already gone when it was to be signalled.
  bool exited = false;
  // The forced step was reached: SIGKILL was sent, or the process was found gone at it.
  bool forced = false;

  friend bool operator==(const TerminationOutcome&, const TerminationOutcome&) = default;
};

// Holds no state; may run on any thread.
class ProcessManager {
 public:
  // Pins the process (see `PinnedProcess`), then runs the policy's steps: each sends its
  // signal and waits; the first exit ends the run. A process that has ended, or whose id now
  // belongs to another process, is gone: `exited` is true and no signal is sent to anyone.
  // Errors: `PermissionDenied` "cannot terminate system process" for pids 0 and 1 (nothing is
  // sent), `PermissionDenied` "cannot kill pid N" when a signal is not permitted,
  // `ProcessFailed` with the system's text for any other failure to pin or signal. Blocks the
  // calling thread for up to the policy's waits.
  static Result<TerminationOutcome> terminate_and_wait(const ProcessIdentity& identity,
                                                       const TerminationPolicy& policy);
};

}  // namespace tarnwick::core
