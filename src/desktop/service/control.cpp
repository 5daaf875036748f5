#include "desktop/service/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/base/ascii.h"
#include "core/base/file_write.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/system/proc_table.h"
#include "core/system/terminate.h"
#include "desktop/service/binary.h"
#include "desktop/service/control_file.h"
#include "desktop/service/launch_agent.h"
#include "desktop/service/status.h"
#include "ipc/pid_file.h"

namespace tarnwick::desktop::commands {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "velmora::commands::service_control";
constexpr const char* kLaunchctl = "launchctl";

CommandResult outcome(const core::TextResult<void>& result) {
  if (!result) return core::fail(result.error());
  return answer_null();
}

// Sends SIGTERM to the process verified as the service, pinned by the start time of that same
// look-up, so that a newcomer that takes the id meanwhile is never signalled; SIGKILL follows
// only when SIGTERM could not be sent. Waits for nothing.
void signal_service(const core::ProcessRecord& service) {
  const core::ProcessIdentity identity{service.pid, service.start_time};
  constexpr std::chrono::milliseconds kNoWait{0};
  if (auto sent = core::ProcessManager::terminate_and_wait(identity, core::TerminationPolicy::graceful(kNoWait));
      !sent) {
    (void)core::ProcessManager::terminate_and_wait(identity, core::TerminationPolicy::force(kNoWait));
  }
}

// The steps themselves; the router has written the command's line before "install_service" runs.
core::TextResult<void> install_steps() {
  auto binary = find_tarnwickd_binary();
  if (!binary) return core::fail(binary.error());
  auto log_file = daemon_log_path();
  if (!log_file) return core::fail(log_file.error());
  const bool keep_alive = read_daemon_control_config();
  auto plist = macos_launchd_plist_path();
  if (!plist) return core::fail(plist.error());

  // The list names the service's log and its program: the user's alone, like the rest, and
  // replaced by rename rather than written through whatever stands at its path.
  if (const std::error_code ec = core::paths::create_private_dirs(plist->parent_path())) {
    return core::fail("创建 LaunchAgents 目录失败: " + core::Error::os_error_text(ec.value()));
  }
  const std::string text = render_launchd_plist(kLaunchAgentLabel, *binary, keep_alive, *log_file);
  if (auto written = core::replace_file(*plist, text, 0600); !written) {
    return core::fail("写入 launchd plist 失败: " + core::Error::os_error_text(written.error().code()));
  }

  auto domain = macos_launchctl_domain();
  if (!domain) return core::fail(domain.error());
  auto target = macos_launchctl_service_target();
  if (!target) return core::fail(target.error());
  (void)run_cmd(kLaunchctl, {"bootout", *domain, plist->string()});
  // A service that still runs is no run of the job (the boot-out ended that one): one started
  // directly. The job's start would find it and fail, and fail again on every restart; so it is
  // stopped first, as a stop does it (its shutdown writes what it holds), and the job's program
  // takes over its socket and PID file.
  if (auto handed_over = stop_daemon_by_pid(); !handed_over) return handed_over;
  auto bootstrapped = run_cmd(kLaunchctl, {"bootstrap", *domain, plist->string()});
  if (!bootstrapped) {
    // launchctl's answer for a job that is loaded already.
    if (core::ascii::to_lower(bootstrapped.error()).find("input/output error") != std::string::npos) return {};
    return core::fail(bootstrapped.error());
  }
  (void)run_cmd(kLaunchctl, {"enable", *target});
  (void)run_cmd(kLaunchctl, {"kickstart", "-k", *target});
  return {};
}

}  // namespace

core::TextResult<void> run_install_steps() {
  core::log::debug(kTarget, "Command: install_service");
  return install_steps();
}

core::TextResult<void> stop_daemon_by_pid() {
  auto pid_file = ipc::PidFile::make();
  if (!pid_file) return core::fail("读取 PID 文件失败: " + pid_file.error().to_string());
  auto recorded = pid_file->read();
  if (!recorded) return core::fail("读取 PID 文件失败: " + recorded.error().to_string());
  if (!*recorded) return {};
  // Only the service is signalled; any other process at the recorded id is left alone, and the
  // wait below finds the file stale.
  if (const std::optional<core::ProcessRecord> service = ipc::PidFile::service_process(**recorded)) {
    signal_service(*service);
  }
  if (auto down = wait_for_daemon_state(false, kStateWait); !down) return down;
  (void)pid_file->remove_if_records(**recorded);
  return {};
}

CommandResult install_service(Desktop&) { return outcome(install_steps()); }

CommandResult uninstall_service(Desktop&) {
  auto plist = macos_launchd_plist_path();
  if (!plist) return core::fail(plist.error());
  auto domain = macos_launchctl_domain();
  if (!domain) return core::fail(domain.error());
  auto target = macos_launchctl_service_target();
  if (!target) return core::fail(target.error());
  (void)run_cmd(kLaunchctl, {"disable", *target});
  (void)run_cmd(kLaunchctl, {"bootout", *domain, plist->string()});
  struct stat info {};
  if (::stat(plist->c_str(), &info) != 0) return answer_null();
  std::error_code ec;
  fs::remove(*plist, ec);
  if (ec) return core::fail("删除 plist 文件失败: " + core::Error::os_error_text(ec.value()));
  return answer_null();
}

CommandResult start_daemon(Desktop&) {
  // One start at a time: a press while another start is under way waits for it, then finds the
  // service running (and answering) instead of starting a second one that is refused.
  static std::mutex starting;
  const std::lock_guard<std::mutex> one_at_a_time(starting);
  auto status = compute_daemon_status();
  if (!status) return core::fail(status.error());
  if (status->running) return answer_null();
  // Through the launch agent when it is installed; when that does not bring the service up in
  // time, directly.
  if (is_service_installed()) {
    auto through_agent = run_install_steps();
    if (through_agent) through_agent = wait_for_daemon_state(true, kStateWait);
    if (through_agent) return answer_null();
    core::log::warn(kTarget,
                    "Starting through launchctl failed, starting tarnwickd directly: " + through_agent.error());
  }
  if (auto spawned = spawn_daemon_detached(); !spawned) return core::fail(spawned.error());
  return outcome(wait_for_daemon_state(true, kStateWait));
}

CommandResult stop_daemon(Desktop&) {
  if (!is_service_installed()) return outcome(stop_daemon_by_pid());
  auto target = macos_launchctl_service_target();
  if (!target) return core::fail(target.error());
  auto stopped = run_cmd(kLaunchctl, {"stop", *target});
  if (stopped) {
    if (wait_for_daemon_state(false, kStateWait)) return answer_null();
    return outcome(stop_daemon_by_pid());
  }
  auto by_pid = stop_daemon_by_pid();
  if (by_pid) return answer_null();
  return core::fail("launchctl stop 失败且 PID 方式停止也失败: launchctl_err=" + stopped.error() + ", pid_err=Err(" +
                    core::text::debug_quote(by_pid.error()) + ")");
}

CommandResult set_auto_restart(Desktop&, bool enabled) {
  if (auto written = write_daemon_control_config(enabled); !written) return core::fail(written.error());
  if (!is_service_installed()) return answer_null();
  auto status = compute_daemon_status();
  if (!status) return core::fail(status.error());
  // Reloading the job applies the new KeepAlive value; a failure leaves the choice recorded for
  // the next installation.
  if (status->running) {
    if (auto reloaded = run_install_steps(); !reloaded) {
      core::log::warn(kTarget, "Auto-restart recorded, but reloading the launch agent failed: " + reloaded.error());
    }
  }
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
