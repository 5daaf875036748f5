/*
 * Keeps the pages up to date from a periodic loop and acts on what it finds. A tick scans the
 * ports, lets the idle manager warn about or end idle processes, sends the list to the pages, and
 * then compares it with the list of the last successful scan to record changes. The loop keeps
 * that previous list between ticks, while the idle manager and recent scan are shared through the
 * resources and the webhook service is built from the settings when needed.
 */
#include "desktop/events.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/announce/port_changes.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/history/records.h"
#include "core/settings/file.h"
#include "core/webhook/service.h"
#include "desktop/page_events.h"
#include "ipc/probe.h"

namespace tarnwick::desktop {

namespace {

constexpr const char* kTarget = "velmora::events";

// The webhook service of the current settings; none when they cannot be loaded.
std::optional<core::WebhookService> webhooks(const std::shared_ptr<core::Database>& db) {
  auto config = core::load_settings();
  if (!config) return std::nullopt;
  return core::WebhookService::from_app_config(*config, db);
}

}  // namespace

// The functions stored here refer to the application's shell and resources, so both must outlive
// the loop that uses them.
LoopEnv application_env(Desktop& app) {
  LoopEnv env;
  // Every tick scans anew (running the tools only when the socket tables changed); the scan is
  // kept for the pages' "list_ports" that follow it.
  env.scan = [&recent = app.resources.recent_scan()] { return recent.scan(); };
  env.probe = ipc::is_service_running;
  env.emit = [&shell = app.shell](std::string_view event, std::string_view payload) {
    return shell.emit(event, payload);
  };
  env.resources = &app.resources;
  return env;
}

// A failed scan returns before the previous list is touched. The next good scan is then compared
// with the last good one, so changes that happened in between are still found.
asio::awaitable<void> UpdateLoop::tick() {
  auto scanned = env_.scan();
  if (!scanned) {
    // The scanner logs the first failure and the recovery; a failing tick repeats neither.
    core::log::debug(kTarget, "Background scan failed: " + scanned.error().to_string());
    co_return;
  }
  std::vector<core::PortView>& ports = *scanned;
  // Runs before the list is sent but does not alter it, so a process ended in this tick can still
  // appear in this tick's update.
  supervise_idle(ports);

  core::compact_json_into(core::to_json_with_count(ports), update_text_);
  if (auto sent = env_.emit(kPortUpdateEvent, update_text_); !sent) {
    core::log::error(kTarget, "Failed to emit port-update event: " + sent.error());
  }

  // The first good scan only sets the baseline. Comparing it with an empty list would report every
  // port already in use as newly opened.
  if (!first_done_) {
    previous_ = std::move(ports);
    first_done_ = true;
    co_return;
  }
  const bool service_runs = co_await env_.probe();
  const core::PortChanges changes = core::detect_port_changes(previous_, ports);
  // While the service runs, changes are not recorded here, yet the previous list still moves on. A
  // port that opened during that time is not recorded later, when the service stops.
  if (!changes.empty() && !service_runs) record(changes);
  previous_ = std::move(ports);
}

void UpdateLoop::supervise_idle(const std::vector<core::PortView>& ports) {
  auto idle = env_.resources->idle_manager();
  if (!idle) return;
  core::CpuSamples cpu;
  // Keyed by process, so a process that holds several ports gets one sample, the one from its last
  // view.
  for (const auto& view : ports) cpu[view.process.pid] = view.cpu_usage;

  // Copies of what a warning needs, because the manager's states may only be used under its lock.
  struct Warning {
    std::uint32_t pid;
    std::string name;
    std::uint64_t secs;
  };
  std::vector<Warning> warnings;
  std::vector<std::uint32_t> pending;
  bool paused = false;
  {
    // The block ends the lock before warnings are sent and processes are ended; terminate_pending
    // takes the same lock itself.
    auto guard = (*idle)->lock();
    if (!guard) {
      core::log::error(kTarget, "IdleManager 锁定失败: " + guard.error());
      return;
    }
    core::IdleManager& manager = **guard;
    manager.update(ports, {}, cpu);
    paused = manager.paused();
    // A paused manager is still updated, but the tick neither warns nor terminates.
    if (!paused) {
      for (const auto& state : manager.get_pending_terminations()) pending.push_back(state.pid);
      // One warning per tick for every process whose grace is running, not only for those
      // that entered it in this update, so the page sees the countdown.
      for (const auto& state : manager.get_idle_states()) {
        // Casting to seconds cuts the fraction off, so 59.9 seconds left are sent as 59. A state
        // without a running grace gives no value and no warning.
        if (auto left = manager.grace_remaining(state)) {
          warnings.push_back(
              {state.pid, state.process_name,
               static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*left).count())});
        }
      }
    }
  }
  if (paused) return;
  // Gives the page the warnings in a fixed order, whatever order the manager lists its states in.
  std::sort(warnings.begin(), warnings.end(), [](const Warning& a, const Warning& b) { return a.pid < b.pid; });
  for (const Warning& w : warnings) emit_idle_warning(w.pid, w.name, w.secs);
  if (!pending.empty()) terminate_pending(pending);
}

void UpdateLoop::terminate_pending(const std::vector<std::uint32_t>& pids) {
  auto idle = env_.resources->idle_manager();
  if (!idle) return;
  const auto db = env_.resources->database_or_null();
  for (std::uint32_t pid : pids) {
    // Filled under the lock and read after it, so the lock is released between processes and is
    // not held during the database write or webhook dispatch.
    std::optional<core::Result<core::IdleTerminationLog>> ended;
    {
      auto guard = (*idle)->lock();
      if (!guard) {
        core::log::error(kTarget, "IdleManager 锁定失败: " + guard.error());
        continue;
      }
      ended.emplace((*guard)->terminate(pid));
    }
    // Whatever came of it, the tick's scan may now list a process that is gone.
    env_.resources->recent_scan().forget();
    if (!*ended) {
      core::log::debug(kTarget, "自动终止失败: " + ended->error().to_string(), {{"pid", pid}});
      continue;
    }
    const core::IdleTerminationLog& record = **ended;
    core::log::info(kTarget, "Idle auto-termination executed",
                    {{"pid", record.pid}, {"port", record.port}, {"idle_secs", record.idle_secs}});
    // The row is optional: without a database, or when the insert fails, the webhook is still
    // sent.
    if (db) {
      auto row = core::IdleKillLogEntry::make(record.port, record.pid, record.process_name, record.idle_secs);
      if (auto written = row.insert(*db); !written) {
        core::log::debug(kTarget, "写入 idle_kill_logs 失败: " + written.error().to_string());
      }
    }
    // Loads the settings anew for each ended process. If that fails, only the webhook is left out
    // and the next process follows.
    auto service = webhooks(db);
    if (!service) continue;
    nlohmann::json extra = {{"idle_duration_secs", record.idle_secs}, {"reason", record.reason}};
    service->dispatch_background(core::WebhookEvent::make(core::WebhookEventType::IdleTerminated, record.port)
                                     .with_process(record.pid, record.process_name)
                                     .with_extra(std::move(extra)));
  }
}

void UpdateLoop::record(const core::PortChanges& changes) {
  const auto db = env_.resources->database_or_null();
  const std::optional<core::WebhookService> service = webhooks(db);
  // Stays empty without a database; a missing service is likewise passed on as a null pointer, so
  // either output can be absent.
  core::PortHistorySink rows;
  if (db) {
    rows = [&db](const core::PortHistoryEntry& row) {
      if (auto written = row.insert(*db); !written) {
        core::log::debug(kTarget, "写入 port_history(" + row.event_type + ") 失败: " + written.error().to_string());
      }
    };
  }
  core::announce_port_changes(changes, service ? &*service : nullptr, rows);
}

void UpdateLoop::emit_idle_warning(std::uint32_t pid, const std::string& name, std::uint64_t secs) {
  // The ordered form keeps the members in the order they are set here.
  core::OrderedJson payload = core::OrderedJson::object();
  payload["pid"] = pid;
  payload["process_name"] = name;
  payload["grace_remaining_secs"] = secs;
  if (auto sent = env_.emit(kIdleWarningEvent, core::compact_json(payload)); !sent) {
    core::log::error(kTarget, "Failed to emit idle-warning event: " + sent.error());
  }
}

asio::awaitable<void> UpdateLoop::run() {
  core::log::debug(kTarget, "Starting background update task");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Starting at the present time makes the first tick run at once.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    co_await tick();
    // Advances from the last deadline, not from the end of the tick, so the time a tick takes does
    // not add up. If a tick lasts 2.5 periods, the deadlines at 1 and 2 have passed and those
    // ticks follow without waiting; after short ones, the loop waits for 3.
    due += kTickPeriod;
  }
}

void start_background_updates(Desktop& app) {
  // Shared with the spawned function, which keeps the loop alive after this call returns.
  auto loop = std::make_shared<UpdateLoop>(application_env(app));
  asio::co_spawn(
      app.runtime, [loop]() -> asio::awaitable<void> { co_await loop->run(); }, asio::detached);
}

}  // namespace tarnwick::desktop
