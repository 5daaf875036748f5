#include "core/system/terminate.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "core/base/log.h"
#include "core/system/proc_table.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::process";
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// A pid that kill() would read as a single process. 0 and values above INT_MAX would address
// a process group or every process of the user instead.
bool is_single_process_id(std::uint32_t pid) {
  return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

// Whether signal 0 still finds the process. Only ESRCH means gone; EPERM (another user's
// process) means it exists. A zombie answers signal 0 but will never run again.
bool still_running(std::uint32_t pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0) return errno != ESRCH;
  const std::optional<ProcessStatus> status = read_process_status(pid);
  return !(status && is_ended_state(status->state));
}

}  // namespace

Result<void> ProcessManager::terminate(std::uint32_t pid) {
  log::debug(kLogTarget, "attempting graceful termination", {{"pid", pid}});
  return terminate_impl(pid, false);
}

Result<void> ProcessManager::force_kill(std::uint32_t pid) {
  log::debug(kLogTarget, "attempting force kill", {{"pid", pid}});
  return terminate_impl(pid, true);
}

Result<void> ProcessManager::terminate_impl(std::uint32_t pid, bool force) {
  if (pid == 0 || pid == 1) return Error::permission_denied("cannot terminate system process");
  if (!is_single_process_id(pid)) return Error::process_not_found(pid);
  if (kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0) return ok();
  const int err = errno;
  switch (err) {
    case EPERM: return Error::permission_denied("cannot kill pid " + std::to_string(pid));
    case ESRCH: return Error::process_not_found(pid);
    default: return Error::process_failed(Error::os_error_text(err));
  }
}

bool ProcessManager::wait_for_exit(std::uint32_t pid, std::uint64_t timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(
      std::min<std::uint64_t>(timeout_ms, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())));
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= limit) {
      log::debug(kLogTarget, "timeout waiting for process to exit", {{"pid", pid}, {"timeout_ms", timeout_ms}});
      return false;
    }
    // An id that is no single process cannot be probed safely, and no process holds it.
    if (!is_single_process_id(pid) || !still_running(pid)) {
      log::debug(kLogTarget, "process has exited", {{"pid", pid}});
      return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<bool> ProcessManager::terminate_and_wait(std::uint32_t pid, bool force, std::uint64_t timeout_ms) {
  Result<void> sent = force ? force_kill(pid) : terminate(pid);
  if (!sent) {
    if (sent.error().kind() == Error::Kind::ProcessNotFound) return true;
    return std::move(sent).error();
  }
  return wait_for_exit(pid, timeout_ms);
}

}  // namespace tarnwick::core
