/*
 * Ends a process known by its identity. `terminate_and_wait` pins it once and passes the same pin
 * to `run_step` for SIGTERM and then SIGKILL, as far as the policy asks. A process found gone
 * while pinning or signalling counts as an exit; other failures go back to the caller.
 */
#include "core/system/terminate.h"

#include <signal.h>

#include <string_view>

#include "core/base/log.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::process";

bool is_gone(const Error& error) { return error.kind() == Error::Kind::ProcessNotFound; }

enum class StepEnd { Exited, StillRunning };

// Sends one step's signal and waits up to `wait` for the exit. A process found gone when the
// signal is sent has exited too.
Result<StepEnd> run_step(const PinnedProcess& process, int signal_number, TerminationPolicy::Wait wait) {
  log::debug(kLogTarget, signal_number == SIGKILL ? "attempting force kill" : "attempting graceful termination",
             {{"pid", process.pid()}});
  if (auto sent = process.signal(signal_number); !sent) {
    // The process may end between the pin and the signal, so this is success.
    if (is_gone(sent.error())) return StepEnd::Exited;
    return fail(std::move(sent).error());
  }
  if (process.wait_for_exit(wait)) {
    log::debug(kLogTarget, "process has exited", {{"pid", process.pid()}});
    return StepEnd::Exited;
  }
  log::debug(kLogTarget, "timeout waiting for process to exit", {{"pid", process.pid()}, {"timeout_ms", wait.count()}});
  return StepEnd::StillRunning;
}

}  // namespace

Result<TerminationOutcome> ProcessManager::terminate_and_wait(const ProcessIdentity& identity,
                                                              const TerminationPolicy& policy) {
  // To `kill`, pid 0 means the caller's own process group, and pid 1 is init, so both are refused
  // before pinning.
  if (identity.pid == 0 || identity.pid == 1) return fail(Error::permission_denied("cannot terminate system process"));
  auto pinned = PinnedProcess::pin(identity);
  if (!pinned) {
    if (!is_gone(pinned.error())) return fail(std::move(pinned).error());
    log::debug(kLogTarget, "process has exited", {{"pid", identity.pid}});
    // Not forced even under a SIGKILL-only policy, because no step was reached.
    return TerminationOutcome{true, false};
  }

  if (const auto& wait = policy.graceful_wait()) {
    auto step = run_step(*pinned, SIGTERM, *wait);
    if (!step) return fail(std::move(step).error());
    if (*step == StepEnd::Exited) return TerminationOutcome{true, false};
  }
  const auto& wait = policy.forced_wait();
  // Reached without a forced wait only after SIGTERM's wait ran out, so the process is left
  // running.
  if (!wait) return TerminationOutcome{false, false};
  auto step = run_step(*pinned, SIGKILL, *wait);
  if (!step) return fail(std::move(step).error());
  return TerminationOutcome{*step == StepEnd::Exited, true};
}

}  // namespace tarnwick::core
