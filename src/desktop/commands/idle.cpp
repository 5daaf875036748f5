/*
 * Answers the idle commands by combining a port scan with the idle supervisor that `app.resources`
 * hands out. Listing and ignoring scan first and take the supervisor's lock only afterwards, so a
 * failed scan ends them before the supervisor is touched. All work on the supervisor passes
 * through with_supervisor, which holds the lock for the whole callback. The pausing commands need
 * no scan; they change the supervisor under the lock and call show_idle_pause once it is released,
 * and only on success.
 */
#include "desktop/commands/idle.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/base/log.h"
#include "core/ports/scanner.h"
#include "desktop/tray.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::idle";

core::TextResult<std::vector<core::PortView>> scan_ports() {
  core::ScannerSettings settings;
  settings.cache_ttl = std::chrono::seconds(2);
  settings.cache_enabled = true;
  auto ports = core::Scanner(settings).scan();
  if (!ports) return core::fail("扫描端口失败: " + ports.error().to_string());
  return std::move(*ports);
}

// Cuts fractions off instead of rounding. The unsigned cast needs a duration that is not negative.
std::uint64_t whole_secs(core::MonotonicDuration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// Runs `work` on the supervisor while holding its lock; its creation error or the poisoned
// lock end the command instead.
CommandResult with_supervisor(Desktop& app, const std::function<CommandResult(core::IdleManager&)>& work) {
  auto idle = app.resources.idle_manager();
  if (!idle) return core::fail(idle.error());
  auto guard = (*idle)->lock();
  if (!guard) return core::fail("锁定失败: " + guard.error());
  // The guard lives until `work` has returned, so an answer is built from a state that no other
  // holder of the lock can change meanwhile.
  return work(**guard);
}

}  // namespace

core::OrderedJson to_json(const IdlePortInfo& info) {
  core::OrderedJson process = core::OrderedJson::object();
  process["pid"] = info.process.pid;
  process["name"] = info.process.name;
  core::OrderedJson row = core::OrderedJson::object();
  row["port"] = info.port;
  row["process"] = std::move(process);
  row["idleSeconds"] = info.idle_seconds;
  row["timeoutSecs"] = info.timeout_secs;
  row["memoryBytes"] = info.memory_bytes;
  row["autoTerminate"] = info.auto_terminate;
  // Without a deadline the key is still written, as null, so each row has the same seven members.
  row["graceRemainingSecs"] =
      info.grace_remaining_secs ? core::OrderedJson(*info.grace_remaining_secs) : core::OrderedJson(nullptr);
  return row;
}

CommandResult get_idle_ports(Desktop& app, std::optional<std::uint64_t>) {
  auto scanned = scan_ports();
  if (!scanned) return core::fail(scanned.error());
  const std::vector<core::PortView>& ports = *scanned;
  return with_supervisor(app, [&](core::IdleManager& manager) {
    // The samples the background loop builds too; a process's rows share one figure.
    core::CpuSamples cpu;
    for (const auto& view : ports) cpu[view.process.pid] = view.cpu_usage;
    // Must come before get_idle_states, so that the states reflect the scan just made.
    manager.update(ports, {}, cpu);

    core::OrderedJson rows = core::OrderedJson::array();
    for (const core::IdleState& state : manager.get_idle_states()) {
      // The grace start marks a reached timeout, even for a process that is not ended
      // automatically. Tracked processes still below their timeout have none and are left out.
      if (!state.grace_started_at) continue;
      // Memory is taken from the scan, not from the state: the process's first row supplies it,
      // and a state whose process is absent from this scan is dropped.
      const auto first = std::find_if(ports.begin(), ports.end(),
                                      [&](const core::PortView& view) { return view.process.pid == state.pid; });
      if (first == ports.end()) continue;
      IdlePortInfo info;
      info.port = state.port;
      info.process = {state.pid, state.process_name};
      info.idle_seconds = whole_secs(state.idle_duration);
      info.timeout_secs = state.timeout.count();
      info.memory_bytes = first->memory_bytes;
      info.auto_terminate = state.auto_terminate;
      // With 30 s of grace and 7.5 s of it gone, 22.5 s are left and 22 is reported.
      if (auto left = manager.grace_remaining(state)) info.grace_remaining_secs = whole_secs(*left);
      rows.push_back(to_json(info));
    }
    core::log::debug(kTarget, "Found " + std::to_string(rows.size()) + " idle ports");
    core::OrderedJson response = core::OrderedJson::object();
    response["ports"] = std::move(rows);
    return answer(response);
  });
}

CommandResult ignore_idle_port(Desktop& app, std::uint16_t port) {
  auto scanned = scan_ports();
  if (!scanned) return core::fail(scanned.error());
  const auto holder =
      std::find_if(scanned->begin(), scanned->end(), [&](const core::PortView& view) { return view.port == port; });
  if (holder == scanned->end()) return core::fail("端口 " + std::to_string(port) + " 未找到");
  // The port only serves to find a process; the supervisor is asked by PID.
  const std::uint32_t pid = holder->process.pid;
  return with_supervisor(app, [&](core::IdleManager& manager) {
    if (auto cancelled = manager.cancel_termination(pid); cancelled) {
      core::log::info(kTarget, "Ignored idle port " + std::to_string(port) + " (PID: " + std::to_string(pid) + ")");
    } else {
      core::log::debug(kTarget,
                       "Port " + std::to_string(port) + " not in idle tracking: " + cancelled.error().to_string());
    }
    return answer_null();
  });
}

CommandResult pause_idle_manager(Desktop& app) {
  CommandResult paused = with_supervisor(app, [](core::IdleManager& manager) {
    manager.pause();
    core::log::info(kTarget, "Idle manager paused");
    return answer_null();
  });
  // with_supervisor can fail before its callback has run, and then the shown pause state must stay
  // as it was.
  if (paused) show_idle_pause(app, true);
  return paused;
}

CommandResult resume_idle_manager(Desktop& app) {
  CommandResult resumed = with_supervisor(app, [](core::IdleManager& manager) {
    manager.resume();
    core::log::info(kTarget, "Idle manager resumed");
    return answer_null();
  });
  if (resumed) show_idle_pause(app, false);
  return resumed;
}

// Works on the same pause flag as the two commands above, so switching the protection off also
// lifts a pause set by pause_idle_manager.
CommandResult toggle_fullscreen_protection(Desktop& app, bool enabled) {
  CommandResult toggled = with_supervisor(app, [enabled](core::IdleManager& manager) {
    if (enabled) {
      manager.pause();
      core::log::info(kTarget, "Fullscreen protection enabled (auto termination paused)");
    } else {
      manager.resume();
      core::log::info(kTarget, "Fullscreen protection disabled (auto termination resumed)");
    }
    core::OrderedJson response = core::OrderedJson::object();
    response["enabled"] = enabled;
    // Read back from the supervisor after the change, not derived from `enabled`.
    response["paused"] = manager.paused();
    return answer(response);
  });
  if (toggled) show_idle_pause(app, enabled);
  return toggled;
}

}  // namespace tarnwick::desktop::commands
