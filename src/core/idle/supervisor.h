#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/idle/rules.h"
#include "core/ports/models.h"
#include "core/settings/records.h"

// The idle supervisor: tracks the processes that hold listening ports and are seen idle, runs
// their timeouts and grace periods, reports which are due for automatic ending, and ends them.
namespace tarnwick::core {

// One process's traffic rates; only their sum is compared with `network_threshold`.
struct NetworkSample {
  double incoming_rate = 0.0;
  double outgoing_rate = 0.0;
};
using NetworkSamples = std::unordered_map<std::uint32_t, NetworkSample>;
// Process id to CPU share in percent.
using CpuSamples = std::unordered_map<std::uint32_t, float>;

// The tracking record of one process. Instants come from the supervisor's clock.
struct IdleState {
  std::uint32_t pid = 0;
  // The process's start time in the scan that began tracking (see `ProcessInfo`); with `pid`
  // it names the process that `terminate` may end, so a later holder of the id is left alone.
  std::optional<std::uint64_t> start_time;
  std::string process_name;  // as first seen; never updated
  std::uint16_t port = 0;    // the port whose timeout applies, else the smallest port
  MonotonicInstant last_activity{};
  MonotonicDuration idle_duration{};
  Seconds timeout{};
  std::optional<MonotonicInstant> grace_started_at;
  std::optional<MonotonicInstant> grace_deadline;  // only while `auto_terminate` holds
  bool cancellable = true;
  bool auto_terminate = false;

  // None without a deadline; otherwise the time from `now` to it, zero once it has passed.
  std::optional<MonotonicDuration> grace_remaining(MonotonicInstant now) const;

  friend bool operator==(const IdleState&, const IdleState&) = default;
};

// The record of one automatic ending.
struct IdleTerminationLog {
  std::uint32_t pid = 0;
  std::string process_name;
  std::uint16_t port = 0;
  std::uint64_t idle_secs = 0;  // whole seconds, fraction dropped
  std::string reason;
  std::string restart_hint;
  std::uint64_t timestamp = 0;  // wall clock, milliseconds since the Unix epoch
};

// Has no locks: its holder serialises every call.
class IdleManager {
 public:
  // Validates `config` and compiles its patterns; the first error is returned.
  static Result<IdleManager> create(IdleConfig config, MonotonicClock clock = real_clock());

  // Advances the tracking of every process in `ports` and drops the states of processes that
  // are no longer listed. Returns copies of the states that entered their grace period in this
  // call. Runs the same whether or not the supervisor is paused.
  std::vector<IdleState> update(const std::vector<PortView>& ports, const NetworkSamples& network,
                                const CpuSamples& cpu);

  std::vector<IdleState> get_idle_states() const;
  // The states that are due: automatic, with a deadline that has been reached. Ignores `paused`.
  std::vector<IdleState> get_pending_terminations() const;

  // Restarts the idle count of a tracked process: no grace period, idle since now. Fails for an
  // untracked id and for a blacklisted process that is ended automatically.
  Result<void> cancel_termination(std::uint32_t pid);

  void pause();
  // When paused: unpauses and drops every state, so idle counts start afresh.
  void resume();
  bool paused() const { return paused_; }

  // Installs new settings without the range checks of `create` and re-derives every state from
  // them. A pattern that does not compile changes nothing.
  Result<void> update_config(IdleConfig config);

  // Ends a tracked process: SIGTERM and up to 2000 ms of waiting, then SIGKILL and up to
  // 1000 ms. Blocks the caller meanwhile. A process already gone, or whose id now belongs to
  // another process (which is not signalled), counts as ended. One that runs but holds no
  // serving socket of its tracked port at that moment (`port_holding`) is not ended: the rows
  // it was tracked from were stale. On failure the state stays, so the process is due again at
  // the next step, unless the next `update` drops it or moves it to the port it holds.
  Result<IdleTerminationLog> terminate(std::uint32_t pid);

  // `state.grace_remaining` as of this supervisor's clock.
  std::optional<MonotonicDuration> grace_remaining(const IdleState& state) const;

  const IdleConfig& config() const { return config_; }

 private:
  struct Process;
  struct TimeoutChoice;
  enum class Idleness { Idle, Active, Undetermined };

  IdleManager(IdleConfig config, CompiledRules rules, MonotonicClock clock);

  Idleness idleness(std::uint32_t pid, const NetworkSamples& network, const CpuSamples& cpu) const;
  TimeoutChoice choose_timeout(const Process& process) const;
  // The state of an idle process, created when new, with `port` and `idle_duration` refreshed.
  IdleState& track(const Process& process, std::uint16_t port, MonotonicInstant now, std::string_view started_message);
  void idle_normal(const Process& process, MonotonicInstant now, std::vector<IdleState>& reported);
  void idle_blacklisted(const Process& process, const CompiledBlacklistRule& rule, MonotonicInstant now,
                        std::vector<IdleState>& reported);
  // Starts, keeps or ends the grace period of a normally handled state by its idle time and
  // timeout; true when it started now.
  bool advance_grace(IdleState& state, MonotonicInstant now) const;
  void rederive(IdleState& state, MonotonicInstant now) const;
  bool is_auto_terminate_port(std::uint16_t port) const;
  bool is_auto_terminate_process(const std::string& name) const;

  IdleConfig config_;
  CompiledRules rules_;
  MonotonicClock clock_;
  std::unordered_map<std::uint32_t, IdleState> states_;
  bool paused_ = false;
};

}  // namespace tarnwick::core
