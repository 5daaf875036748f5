/*
 * Tracks which port-holding processes are idle, decides when their time is up, and ends them on
 * request. Each update groups the port rows by process, judges activity from the samples, and
 * moves a tracked state from counting to a grace period. States live in states_, keyed by PID, and
 * vanish when the process turns active, becomes whitelisted or leaves the port list. Ending is a
 * separate step: get_pending_terminations lists the states whose deadline has passed, and
 * terminate acts on one PID. Blacklisted processes skip the timeout and are pending at once.
 */
#include "core/idle/supervisor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/base/log.h"
#include "core/ports/kill.h"
#include "core/system/terminate.h"

namespace tarnwick::core {

namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::idle";
// SIGTERM and 2000 ms, then SIGKILL and 1000 ms.
constexpr TerminationPolicy kTerminationPolicy =
    TerminationPolicy::escalating(std::chrono::milliseconds(2000), std::chrono::milliseconds(1000));

// Timeouts and grace periods are unchecked 64-bit second counts; a plain conversion to the
// clock's nanoseconds would wrap a huge one into the past and end a process at once. These
// saturate instead, so a huge setting means "never".
MonotonicDuration to_duration(std::uint64_t secs) {
  using std::chrono::duration_cast;
  // For a clock counting 64-bit nanoseconds this is 9223372036 seconds, about 292 years.
  constexpr auto kMaxSecs =
      static_cast<std::uint64_t>(duration_cast<std::chrono::seconds>(MonotonicDuration::max()).count());
  if (secs >= kMaxSecs) return MonotonicDuration::max();
  return duration_cast<MonotonicDuration>(std::chrono::seconds(static_cast<std::int64_t>(secs)));
}

MonotonicInstant add(MonotonicInstant start, MonotonicDuration by) {
  // Compares with the room left before the end of the clock's range, because doing the addition
  // first would already overflow.
  if (by > MonotonicInstant::max() - start) return MonotonicInstant::max();
  return start + by;
}

// The bound is inclusive, so a timeout of 0 is reached in the very update that starts the
// tracking.
bool reached(MonotonicDuration idle, Seconds timeout) { return idle >= to_duration(timeout.count()); }

// Drops the fraction: 299.6 seconds become 299.
std::uint64_t whole_secs(MonotonicDuration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::uint64_t epoch_millis_now() {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // number, so it becomes 0.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

// One process of a port list: its first row's start time and name, and its distinct ports,
// ascending.
struct IdleManager::Process {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_time;
  std::string name;
  std::vector<std::uint16_t> ports;
};

// What choose_timeout decided: how long the process may idle, whether it may be ended without the
// user, and which port stands for it in states and logs.
struct IdleManager::TimeoutChoice {
  Seconds timeout{};
  bool auto_terminate = false;
  std::uint16_t port = 0;
};

// Empty means that no deadline is set, while zero means that it has passed. Callers have to keep
// the two apart.
std::optional<MonotonicDuration> IdleState::grace_remaining(MonotonicInstant now) const {
  if (!grace_deadline) return std::nullopt;
  if (now >= *grace_deadline) return MonotonicDuration::zero();
  return *grace_deadline - now;
}

IdleManager::IdleManager(IdleConfig config, CompiledRules rules, MonotonicClock clock)
    : config_(std::move(config)), rules_(std::move(rules)), clock_(std::move(clock)) {}

// Settings are checked before patterns are compiled, so with both wrong the range error is the one
// returned. The rules are built while config is still intact, and only then is it moved into the
// manager.
Result<IdleManager> IdleManager::create(IdleConfig config, MonotonicClock clock) {
  if (auto valid = validate(config); !valid) return fail(std::move(valid).error());
  auto rules = CompiledRules::create(config.whitelist, config.blacklist, config.auto_terminate_blacklist);
  if (!rules) return fail(std::move(rules).error());
  return IdleManager(std::move(config), std::move(*rules), std::move(clock));
}

// Returns just the states that entered their grace period or pending stage during this call, so a
// caller can warn once per transition. Processes are handled in the order in which they first
// appear in the port list.
std::vector<IdleState> IdleManager::update(const std::vector<PortView>& ports, const NetworkSamples& network,
                                           const CpuSamples& cpu) {
  std::vector<Process> processes;
  // Maps a PID to its position in processes. Positions stay correct while the vector grows, which
  // pointers to its elements would not.
  std::unordered_map<std::uint32_t, std::size_t> index;
  for (const PortView& row : ports) {
    auto [it, inserted] = index.try_emplace(row.process.pid, processes.size());
    if (inserted) processes.push_back({row.process.pid, row.process.start_time, row.process.name, {}});
    // Works for new and known PIDs alike: processes.size() was taken before the push, so it is the
    // position the new entry received.
    processes[it->second].ports.push_back(row.port);
  }
  for (Process& process : processes) {
    std::sort(process.ports.begin(), process.ports.end());
    // unique removes only neighbouring duplicates, hence the sort before it. Rows for 8080, 3000
    // and 8080 leave 3000 and 8080, and the front is then the smallest port.
    process.ports.erase(std::unique(process.ports.begin(), process.ports.end()), process.ports.end());
  }
  // A process that is no longer in the port list loses its state, idle time included, and starts
  // from zero if it comes back.
  std::erase_if(states_, [&](const auto& entry) { return !index.contains(entry.first); });

  // Read once, so that all processes in this pass are measured against the same instant.
  const MonotonicInstant now = clock_();
  std::vector<IdleState> reported;
  for (const Process& process : processes) {
    if (rules_.whitelisted(process.name)) {
      log::debug(kLogTarget, "进程在白名单中，跳过空闲检测", [&] {
        return log::Fields{{"pid", process.pid}, {"process_name", process.name}};
      });
      // The whitelist wins over the blacklist, because this branch leaves the loop turn before any
      // blacklist rule is looked up.
      states_.erase(process.pid);
      continue;
    }
    const Idleness verdict = idleness(process.pid, network, cpu);
    const CompiledBlacklistRule* rule = rules_.blacklist_match(process.name);
    // Nothing is touched here: an existing state keeps its idle time and any deadline already set,
    // and an untracked process stays untracked.
    if (verdict == Idleness::Undetermined) {
      log::debug(kLogTarget, "缺失数据，保持当前状态", [&] {
        return log::Fields{{"pid", process.pid}, {"process_name", process.name}};
      });
    } else if (verdict == Idleness::Active) {
      // Activity discards the whole state, grace period included, so the next idle spell counts
      // from zero. erase returns 0 for a process that was not tracked, which keeps the log quiet.
      if (states_.erase(process.pid) != 0) {
        log::debug(kLogTarget, rule ? "黑名单进程恢复活跃，移除追踪" : "进程恢复活跃，重置空闲状态", [&] {
          return log::Fields{{"pid", process.pid}, {"process_name", process.name}};
        });
      }
    } else if (rule) {
      idle_blacklisted(process, *rule, now, reported);
    } else {
      idle_normal(process, now, reported);
    }
  }
  return reported;
}

// Turns up to two samples into a verdict. An absent sample stays an empty optional, distinct from
// "not idle", so that the configured strategy for missing data can step in.
IdleManager::Idleness IdleManager::idleness(std::uint32_t pid, const NetworkSamples& network,
                                            const CpuSamples& cpu) const {
  // Strict comparisons, false for NaN: a sample that is not a number counts as activity.
  std::optional<bool> network_idle;
  if (auto it = network.find(pid); it != network.end()) {
    // Both directions are added up. With a threshold of 100, rates of 60 and 39 are idle and 60
    // and 40 are not. A threshold of 0 makes any sampled process active, even at zero traffic.
    network_idle = it->second.incoming_rate + it->second.outgoing_rate < static_cast<double>(config_.network_threshold);
  }
  std::optional<bool> cpu_idle;
  if (auto it = cpu.find(pid); it != cpu.end()) cpu_idle = it->second < config_.cpu_threshold;

  const auto from_test = [](bool idle) { return idle ? Idleness::Idle : Idleness::Active; };
  const auto strategy = [&] {
    switch (config_.missing_data_strategy) {
      case MissingDataStrategy::AssumeIdle:
        return Idleness::Idle;
      case MissingDataStrategy::AssumeActive:
        return Idleness::Active;
      case MissingDataStrategy::Unknown:
        break;
    }
    return Idleness::Undetermined;
  };

  switch (config_.detection_method) {
    case IdleDetectionMethod::NetworkActivity:
      return network_idle ? from_test(*network_idle) : strategy();
    case IdleDetectionMethod::CpuUsage:
      return cpu_idle ? from_test(*cpu_idle) : strategy();
    case IdleDetectionMethod::Both:
      break;
  }
  // With both samples present, activity in either one is enough to keep the process from being
  // idle.
  if (network_idle && cpu_idle) return from_test(*network_idle && *cpu_idle);
  if (!network_idle && !cpu_idle) return strategy();
  // One sample of two: assume_idle lets the present one decide, assume_active counts the
  // missing one as activity, unknown leaves the verdict open.
  if (config_.missing_data_strategy == MissingDataStrategy::AssumeIdle) {
    return from_test(network_idle ? *network_idle : *cpu_idle);
  }
  // Reached with one sample and a strategy other than AssumeIdle. The present sample is not
  // consulted, so the verdict is Active or Undetermined even if that sample looks idle.
  return strategy();
}

bool IdleManager::is_auto_terminate_port(std::uint16_t port) const {
  const auto& ports = config_.auto_terminate_ports;
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

bool IdleManager::is_auto_terminate_process(const std::string& name) const {
  const auto& names = config_.auto_terminate_processes;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A timeout for the process name comes first, then the port timeouts, then the global one. The
// automatic flag comes from the same level that supplied the timeout, so a global timeout never
// ends a process automatically.
IdleManager::TimeoutChoice IdleManager::choose_timeout(const Process& process) const {
  const std::uint16_t smallest = process.ports.empty() ? 0 : process.ports.front();
  if (auto it = config_.process_timeouts.find(process.name); it != config_.process_timeouts.end()) {
    // The name decides alone here. An automatic port held by the same process does not set the
    // flag.
    return {Seconds(it->second), is_auto_terminate_process(process.name), smallest};
  }
  std::optional<TimeoutChoice> kept;
  // Suppose 3000 has 600 seconds and 8080 has 600 seconds and is automatic: 3000 is kept first,
  // then 8080 replaces it on the tie. If 3000 had 300 seconds, it would win and the process would
  // not be ended automatically. Full ties keep the lower port, as the ports are ascending.
  for (std::uint16_t port : process.ports) {
    auto it = config_.port_timeouts.find(port);
    if (it == config_.port_timeouts.end()) continue;
    const TimeoutChoice candidate{Seconds(it->second), is_auto_terminate_port(port), port};
    // The smallest timeout wins; among equal ones an automatic port beats a plain one.
    if (!kept || candidate.timeout < kept->timeout ||
        (candidate.timeout == kept->timeout && candidate.auto_terminate && !kept->auto_terminate)) {
      kept = candidate;
    }
  }
  if (kept) return *kept;
  return {Seconds(config_.global_timeout_secs), false, smallest};
}

// Finds or creates the state of an idle process and refreshes its port and idle time. The returned
// reference points into states_, so it must not be used after that entry is erased.
IdleState& IdleManager::track(const Process& process, std::uint16_t port, MonotonicInstant now,
                              std::string_view started_message) {
  auto [it, created] = states_.try_emplace(process.pid);
  IdleState& state = it->second;
  if (created) {
    state.pid = process.pid;
    state.start_time = process.start_time;
    state.process_name = process.name;
    // Idle time counts from the first update that saw the process idle, so it is zero in that
    // update.
    state.last_activity = now;
    log::debug(kLogTarget, started_message, [&] {
      return log::Fields{{"pid", process.pid}, {"process_name", process.name}, {"port", port}};
    });
  }
  // Refreshed in every call, because the chosen port can change when the process opens or closes
  // ports. terminate later checks this very port.
  state.port = port;
  state.idle_duration = now - state.last_activity;
  return state;
}

void IdleManager::idle_normal(const Process& process, MonotonicInstant now, std::vector<IdleState>& reported) {
  const TimeoutChoice choice = choose_timeout(process);
  IdleState& state = track(process, choice.port, now, "进程开始空闲");
  // Rewritten on each pass, so a process that gains or loses a port follows the timeout that now
  // applies.
  state.timeout = choice.timeout;
  state.auto_terminate = choice.auto_terminate;
  state.cancellable = true;

  // True just on the pass that enters the grace period, which limits the log line and the report
  // to one per idle spell.
  if (advance_grace(state, now)) {
    log::info(
        kLogTarget, "进程空闲超时，进入宽限期",
        {{"pid", state.pid}, {"process_name", state.process_name}, {"idle_secs", whole_secs(state.idle_duration)}});
    // Stores a copy, so later changes to the tracked state do not reach the caller's list.
    reported.push_back(state);
  }
}

// Moves a state between counting and grace. With a timeout of 300 seconds and a grace period of
// 60, an automatic process seen idle for 300 seconds at time T gets the deadline T+60. Returns
// true only for that entry, and false while counting, while waiting and when falling back.
bool IdleManager::advance_grace(IdleState& state, MonotonicInstant now) const {
  const MonotonicDuration grace = to_duration(config_.grace_period_secs);
  const bool over = reached(state.idle_duration, state.timeout);
  if (!state.grace_started_at) {
    if (!over) return false;
    state.grace_started_at = now;
    // A process that is not automatic enters the grace stage without a deadline. It is reported as
    // idle but never becomes due by itself.
    state.grace_deadline = state.auto_terminate ? std::optional(add(now, grace)) : std::nullopt;
    return true;
  }
  if (!over) {
    // The timeout was raised past the idle time: back to counting.
    state.grace_started_at.reset();
    state.grace_deadline.reset();
  } else {
    // Recomputed from the stored start and not from now, or each update would push the deadline
    // further away. A changed grace period therefore applies to a wait in progress: going from 60
    // to 120 seconds moves T+60 to T+120.
    state.grace_deadline = state.auto_terminate ? std::optional(add(*state.grace_started_at, grace)) : std::nullopt;
  }
  return false;
}

void IdleManager::idle_blacklisted(const Process& process, const CompiledBlacklistRule& rule, MonotonicInstant now,
                                   std::vector<IdleState>& reported) {
  // update adds at least one port to each process it builds, so the 0 is a guard for an empty
  // list.
  const std::uint16_t smallest = process.ports.empty() ? 0 : process.ports.front();
  IdleState& state = track(process, smallest, now, "黑名单进程开始空闲");
  state.timeout = Seconds(0);
  state.auto_terminate = rule.auto_terminate;
  // An automatic rule cannot be cancelled. One without the flag merely marks the process as
  // pending, and the user may dismiss it.
  state.cancellable = !rule.auto_terminate;
  // Already pending: the first deadline stands and nothing is reported twice.
  if (state.grace_started_at) return;

  log::info(kLogTarget, "黑名单进程进入待处理状态", {{"pid", state.pid}, {"process_name", state.process_name}});
  state.grace_started_at = now;
  // The deadline is the current instant, so an automatic rule gets no grace period and is due as
  // soon as pending terminations are asked for.
  state.grace_deadline = rule.auto_terminate ? std::optional(now) : std::nullopt;
  reported.push_back(state);
}

// Returns copies of all tracked states, including those still counting towards their timeout.
std::vector<IdleState> IdleManager::get_idle_states() const {
  std::vector<IdleState> states;
  states.reserve(states_.size());
  for (const auto& [pid, state] : states_) states.push_back(state);
  return states;
}

// Only lists what is due and changes nothing, so a state shows up again in each call until it is
// ended, cancelled or dropped.
std::vector<IdleState> IdleManager::get_pending_terminations() const {
  const MonotonicInstant now = clock_();
  std::vector<IdleState> due;
  for (const auto& [pid, state] : states_) {
    // The deadline is inclusive. Both conditions matter: states without the automatic flag stay
    // out however long they have been idle.
    if (state.auto_terminate && state.grace_deadline && now >= *state.grace_deadline) due.push_back(state);
  }
  return due;
}

std::optional<MonotonicDuration> IdleManager::grace_remaining(const IdleState& state) const {
  return state.grace_remaining(clock_());
}

// Puts a state back to counting from now. With a timeout of 300 seconds, a process that stays idle
// enters its grace period again no sooner than 300 seconds later.
Result<void> IdleManager::cancel_termination(std::uint32_t pid) {
  auto it = states_.find(pid);
  if (it == states_.end()) return fail(Error::process_failed("PID " + std::to_string(pid) + " 不在空闲状态追踪中"));
  IdleState& state = it->second;
  if (!state.cancellable) return fail(Error::process_failed("该进程不可取消终止 (黑名单)"));
  log::info(kLogTarget, "取消空闲终止，重置状态", {{"pid", pid}, {"process_name", state.process_name}});
  // The state stays tracked. For a cancellable blacklisted process the cleared start means that
  // the next idle update marks it as pending and reports it again.
  state.grace_started_at.reset();
  state.grace_deadline.reset();
  state.last_activity = clock_();
  state.idle_duration = MonotonicDuration::zero();
  return ok();
}

// Sets the flag and leaves the states alone. update does not look at it, so tracking goes on
// during a pause.
void IdleManager::pause() {
  if (paused_) return;
  log::info(kLogTarget, "空闲自动终止已暂停");
  paused_ = true;
}

void IdleManager::resume() {
  if (!paused_) return;
  log::info(kLogTarget, "空闲自动终止已恢复");
  paused_ = false;
  // Deadlines may have passed during the pause. Dropping all states makes idle time start over, so
  // nothing is due at the moment of resuming.
  states_.clear();
}

Result<void> IdleManager::update_config(IdleConfig config) {
  // Compiled before anything is replaced: a bad pattern returns here with the old settings, rules
  // and states intact.
  auto rules = CompiledRules::create(config.whitelist, config.blacklist, config.auto_terminate_blacklist);
  if (!rules) return fail(std::move(rules).error());
  config_ = std::move(config);
  rules_ = std::move(*rules);

  // Processes that the new whitelist covers are dropped now and do not wait for the next update.
  std::erase_if(states_, [&](const auto& entry) { return rules_.whitelisted(entry.second.process_name); });
  const MonotonicInstant now = clock_();
  for (auto& [pid, state] : states_) rederive(state, now);
  return ok();
}

// Re-derives a state from the installed settings, with its stored name and port and without
// samples. Silent: a grace period started here brings no report and so no warning.
void IdleManager::rederive(IdleState& state, MonotonicInstant now) const {
  state.idle_duration = now - state.last_activity;
  // Follows the order of choose_timeout, but looks only at the one stored port, since a state does
  // not keep the full list. The next update that finds the process idle chooses again from all its
  // ports.
  if (auto it = config_.process_timeouts.find(state.process_name); it != config_.process_timeouts.end()) {
    state.timeout = Seconds(it->second);
    state.auto_terminate = is_auto_terminate_process(state.process_name);
  } else if (auto port = config_.port_timeouts.find(state.port); port != config_.port_timeouts.end()) {
    state.timeout = Seconds(port->second);
    state.auto_terminate = is_auto_terminate_port(state.port);
  } else {
    state.timeout = Seconds(config_.global_timeout_secs);
    state.auto_terminate = false;
  }

  // A blacklist rule overrides the flag chosen above. With an automatic rule the deadline becomes
  // now, so a process that was still counting is due straight away.
  if (const CompiledBlacklistRule* rule = rules_.blacklist_match(state.process_name)) {
    state.auto_terminate = rule->auto_terminate;
    state.cancellable = !rule->auto_terminate;
    if (!state.grace_started_at) state.grace_started_at = now;
    state.grace_deadline = rule->auto_terminate ? std::optional(now) : std::nullopt;
    return;
  }

  state.cancellable = true;
  // The result is dropped on purpose. The grace start is now set, so the next update will not
  // report this entry either.
  advance_grace(state, now);
}

// Ends one tracked process and describes it for the log. It checks neither the deadline nor the
// cancellable flag, so the caller decides when to call it. On failure the state remains tracked
// and can be tried again.
Result<IdleTerminationLog> IdleManager::terminate(std::uint32_t pid) {
  auto it = states_.find(pid);
  if (it == states_.end()) return fail(Error::process_failed("PID " + std::to_string(pid) + " 不在空闲状态追踪中"));
  // Copied out first, because the entry is erased before the log record is filled in.
  const std::string process_name = it->second.process_name;
  const std::uint16_t port = it->second.port;
  const MonotonicDuration idle_duration = it->second.idle_duration;

  // The start time goes along with the PID, since the system can give the same number to a later
  // process.
  const ProcessIdentity identity{pid, it->second.start_time};

  // The rows the state follows may be stale. A tracked process that has let its port go is
  // left alone, and so is whoever holds the port now: that one was never seen idle.
  auto holding = port_holding(identity, port);
  if (!holding) return fail(std::move(holding).error());
  if (*holding == PortHolding::HoldsNone) {
    return fail(Error::process_failed("PID " + std::to_string(pid) + " 已不再持有端口 " + std::to_string(port)));
  }
  auto ended = ProcessManager::terminate_and_wait(identity, kTerminationPolicy);
  if (!ended) return fail(std::move(ended).error());
  // The call can succeed without the process having ended: it outlived both waits, the one after
  // SIGTERM and the one after SIGKILL.
  if (!ended->exited) return fail(Error::process_failed("进程终止超时"));
  const bool forced = ended->forced;
  // Erased only once the exit is confirmed.
  states_.erase(pid);

  // The text rounds while idle_secs cuts off: after 299.6 seconds the reason says 300 and the
  // field holds 299.
  const double seconds = std::chrono::duration<double>(idle_duration).count();
  IdleTerminationLog entry;
  entry.pid = pid;
  entry.process_name = process_name;
  entry.port = port;
  entry.idle_secs = whole_secs(idle_duration);
  entry.reason =
      "空闲超过 " + std::to_string(std::llround(seconds)) + (forced ? " 秒后自动终止（强制）" : " 秒后自动终止");
  entry.restart_hint = "如需恢复进程，可使用系统工具重新启动 '" + process_name + "'";
  // Wall-clock time, because readings of the monotonic clock have no meaning as a date.
  entry.timestamp = epoch_millis_now();
  log::info(kLogTarget, "自动终止空闲进程",
            {{"pid", pid},
             {"process_name", process_name},
             {"port", port},
             {"idle_secs", entry.idle_secs},
             {"forced", forced}});
  return entry;
}

}  // namespace tarnwick::core
