#include "desktop/service/status.h"

#include <thread>

#include "core/base/log.h"
#include "core/base/record_json.h"
#include "core/system/proc_table.h"
#include "desktop/service/control_file.h"
#include "desktop/service/launch_agent.h"
#include "ipc/pid_file.h"
#include "ipc/probe.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::service_status";
constexpr std::chrono::milliseconds kPollGap{200};

// The status itself; the router has written the command's line before "get_daemon_status" runs.
core::TextResult<DaemonStatus> read_daemon_status() {
  auto pid_file = ipc::PidFile::make();
  if (!pid_file) return core::fail("读取 PID 文件失败: " + pid_file.error().to_string());
  auto recorded = pid_file->read();
  if (!recorded) return core::fail("读取 PID 文件失败: " + recorded.error().to_string());

  DaemonStatus status;
  status.ipc_connected = ipc::probe_daemon_ipc();
  if (const std::optional<std::uint32_t> pid = *recorded) {
    // Only a tarnwickd of this user is the service: a recorded id that another process has
    // taken since (after a crash or a reboot) is as stale as one that names nothing.
    const std::optional<core::ProcessRecord> service = ipc::PidFile::service_process(*pid);
    status.running = service.has_value() || status.ipc_connected;
    if (service) {
      status.pid = *pid;
      status.uptime_secs = service->run_time_secs;
      status.memory_bytes = service->memory_bytes;
    }
    // A service found is looked up again: one that has just ended leaves a stale file, deleted
    // once nothing answers on the socket either.
    if (!status.ipc_connected && (!service || !ipc::PidFile::service_process(*pid))) {
      (void)pid_file->remove_if_records(*pid);
      status.running = false;
      status.pid.reset();
      status.uptime_secs = 0;
      status.memory_bytes = 0;
    }
  } else {
    status.running = status.ipc_connected;
  }
  status.service_installed = is_service_installed();
  status.auto_start = status.service_installed;
  status.service_failing = status.service_installed && is_service_failing();
  status.auto_restart = read_daemon_control_config();
  return status;
}

}  // namespace

core::TextResult<DaemonStatus> compute_daemon_status() {
  // The waits and the start and auto-restart commands run the status command's body afresh, and
  // the log says so each time.
  core::log::debug(kTarget, "Command: get_daemon_status");
  return read_daemon_status();
}

CommandResult get_daemon_status(Desktop&) {
  auto status = read_daemon_status();
  if (!status) return core::fail(status.error());
  return answer(core::record_json(*status));
}

core::TextResult<void> wait_for_daemon_state(bool wanted, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto status = compute_daemon_status();
    if (!status) return core::fail(status.error());
    if (status->running == wanted) return {};
    if (std::chrono::steady_clock::now() - start >= timeout) return core::fail("等待守护进程状态变化超时");
    std::this_thread::sleep_for(kPollGap);
  }
}

}  // namespace tarnwick::desktop::commands
