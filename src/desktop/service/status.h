#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "desktop/command.h"
#include "desktop/service/tool_run.h"

// Whether the background service runs, from its PID file (whose process must be a tarnwickd of
// this user), a 300 ms socket probe, the launch agent's files and launchctl's description of its
// job; and waiting until it has come up or gone down.
namespace tarnwick::desktop::commands {

struct DaemonStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;  // only while that process is the running service
  std::uint64_t uptime_secs = 0;
  std::uint64_t memory_bytes = 0;
  bool ipc_connected = false;
  std::uint64_t message_count = 0;  // always 0
  bool service_installed = false;
  bool auto_start = false;  // the same as `service_installed`
  bool auto_restart = true;
  // The installed job is loaded and its program is down after a failed run (`is_service_failing`):
  // the service that runs, if one does, is not the job's, and the job's starts keep failing.
  bool service_failing = false;

  // The members in the order of the record's JSON object (`core::record_json`); an absent
  // `pid` is null there.
  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("running", self.running);
    field("pid", self.pid);
    field("uptime_secs", self.uptime_secs);
    field("memory_bytes", self.memory_bytes);
    field("ipc_connected", self.ipc_connected);
    field("message_count", self.message_count);
    field("service_installed", self.service_installed);
    field("auto_start", self.auto_start);
    field("auto_restart", self.auto_restart);
    field("service_failing", self.service_failing);
  }
};

// Computes the status afresh (logging "Command: get_daemon_status"). A PID file that names no
// running service while nothing answers on the socket is deleted. Error: "读取 PID 文件失败: " + why.
// Blocks for up to the probe's 300 ms, and, while the service is installed, while launchctl
// describes its job.
core::TextResult<DaemonStatus> compute_daemon_status();

CommandResult get_daemon_status(Desktop& app);

// Polls the status every 200 ms until `running` equals `wanted` (at least one poll, the state
// tested before the time). Errors: the status's, and "等待守护进程状态变化超时". Blocks the
// calling thread: the commands that wait run on a pool of their own (scheduler.h).
core::TextResult<void> wait_for_daemon_state(bool wanted, std::chrono::milliseconds timeout);

}  // namespace tarnwick::desktop::commands
