/*
 * Drives an `IdleManager` through hand-made port rows, CPU shares and network samples, then checks
 * the states it keeps, the processes it reports and the lines it logs. Time comes from a manual
 * clock, so a test moves the clock and then calls `update`, since idle durations are refreshed
 * there and not by the clock itself. The tracking tests use invented process ids. Most tests of
 * `terminate` start real child processes, because ending one depends on its live identity, on the
 * socket it holds and on how it answers signals. Log counts add up over a whole test, even where
 * the test creates several supervisors.
 */
#include "core/idle/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/log_capture.h"
#include "testing/ports.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;

// No process can have this id, so the process manager reports it gone without signalling.
constexpr std::uint32_t kNoSuchPid = 4294967295u;

// Takes the process id first, while `port_view` takes the port first; both are integers, so
// swapped arguments would compile.
PortView row(std::uint32_t pid, std::string name, std::uint16_t port) {
  return testing::port_view(port, pid, std::move(name));
}

// GoogleTest constructs this fixture anew for each test, so no clock reading or supervisor carries
// over from one test to the next.
class IdleManagerTest : public ::testing::Test {
 protected:
  // Supervisors made here share the fixture's clock, so one `advance` moves them all.
  IdleManager make(const IdleConfig& config) {
    auto manager = IdleManager::create(config, clock_.source());
    if (!manager) {
      ADD_FAILURE() << manager.error().to_string();
      // `ADD_FAILURE` records the error but lets execution go on, and a failed result holds no
      // supervisor to return. Aborting avoids moving out of an empty result.
      std::abort();
    }
    return std::move(*manager);
  }

  // One step as the desktop shell drives it: every row's CPU share, no network samples.
  static std::vector<IdleState> tick(IdleManager& manager, const std::vector<PortView>& rows, float cpu = 0.0f) {
    CpuSamples samples;
    // Samples are keyed by process, not by row, so several rows of one process write the same
    // entry. Under the default settings a share of 0 counts as idle and the 50 used further down
    // counts as active.
    for (const PortView& view : rows) samples[view.process.pid] = cpu;
    return manager.update(rows, {}, samples);
  }

  // Returns a copy taken at the time of the call, or nothing when the process is untracked. A
  // later step does not change it, so tests call this again after each step.
  static std::optional<IdleState> state_of(const IdleManager& manager, std::uint32_t pid) {
    for (const IdleState& state : manager.get_idle_states()) {
      if (state.pid == pid) return state;
    }
    return std::nullopt;
  }

  // The lines of the log file that carry exactly this message from the idle module.
  std::vector<std::string> lines(std::string_view message) const {
    // Including the module prefix anchors the start of the message. Without it, a search for
    // "进程开始空闲" would also count "黑名单进程开始空闲", which ends in the same words.
    const std::string head = "tarnwick_core::idle: " + std::string(message);
    std::vector<std::string> found;
    std::ifstream file(log_file_.path());
    for (std::string line; std::getline(file, line);) {
      const auto at = line.find(head);
      if (at == std::string::npos) continue;
      const auto end = at + head.size();
      // The message must end the line or be followed by the space before its fields; otherwise a
      // longer message that begins with the same text would be counted too.
      if (end == line.size() || line[end] == ' ') found.push_back(line);
    }
    return found;
  }
  std::size_t logged(std::string_view message) const { return lines(message).size(); }

  // Declaration order matters: `log_file_` builds its path from `home_`, so the directory must be
  // constructed first, and it is destroyed last.
  testing::TempHome home_;
  testing::LogFile log_file_{home_.root() / "test.log"};
  ManualClock clock_;
};

// A timeout of 9 is one below the lowest accepted value. The second configuration has valid
// ranges, so its failure comes from compiling the unclosed group.
TEST_F(IdleManagerTest, CreateRejectsBadRangesAndBadPatterns) {
  auto range = IdleManager::create(IdleConfig{.global_timeout_secs = 9}, clock_.source());
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().to_string(), "config error: global_timeout_secs must be between 10 and 86400");

  auto pattern = IdleManager::create(IdleConfig{.whitelist = {"("}}, clock_.source());
  ASSERT_FALSE(pattern);
  EXPECT_EQ(pattern.error().to_string(), "config error: 无效的正则表达式 '(': missing ): (");

  IdleManager manager = make(IdleConfig{});
  EXPECT_FALSE(manager.paused());
  EXPECT_TRUE(manager.get_idle_states().empty());
}

// The timeout of 300 seconds comes from the default global setting, as this configuration names no
// port or process.
TEST_F(IdleManagerTest, TrackingFollowsThePortList) {
  IdleManager manager = make(IdleConfig{});
  // One process with several rows: the first row's name, the smallest of its distinct ports.
  tick(manager, {row(10, "node", 8080), row(10, "renamed", 3000), row(10, "node", 8080), row(20, "redis", 6379)});
  auto node = state_of(manager, 10);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->process_name, "node");
  EXPECT_EQ(node->port, 3000);
  EXPECT_EQ(node->timeout, Seconds(300));
  EXPECT_EQ(node->idle_duration, 0s);
  // Four rows produce two messages, because tracking starts once per process rather than once per
  // row.
  EXPECT_EQ(logged("进程开始空闲"), 2u);

  clock_.advance(5s);
  tick(manager, {row(10, "node", 3000)});
  EXPECT_FALSE(state_of(manager, 20)) << "a process that left the list is dropped";
  // The duration is measured from the first idle step, so 5 seconds of clock time show up after
  // the second step.
  EXPECT_EQ(state_of(manager, 10)->idle_duration, 5s);
  EXPECT_EQ(state_of(manager, 10)->process_name, "node");

  tick(manager, {});
  EXPECT_TRUE(manager.get_idle_states().empty());
}

TEST_F(IdleManagerTest, IdlenessByMethodSamplesAndMissingDataStrategy) {
  using M = IdleDetectionMethod;
  using S = MissingDataStrategy;
  enum Verdict { Idle, Active, Undetermined };
  // The sum of 99 lies just under the default network threshold, so together with the next sample
  // it pins down that idleness requires a rate strictly below it.
  const std::optional<NetworkSample> quiet = NetworkSample{40.0, 59.0};
  const std::optional<NetworkSample> busy = NetworkSample{40.0, 60.0};  // sum 100: not below
  const std::optional<NetworkSample> none;
  // Comparisons with NaN are false, so it can't pass as below the threshold. The table expects
  // Active even under `AssumeIdle`, which shows that NaN is treated as a present sample and not as
  // missing data.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    M method;
    S strategy;
    std::optional<NetworkSample> network;
    std::optional<float> cpu;
    Verdict expected;
  };
  // With `Both`, a present sample at or above its threshold decides for Active, even when the
  // other is missing and the strategy is `AssumeIdle`. The strategy matters when one sample is
  // missing and the other is quiet or missing as well: quiet traffic without a CPU share is Idle,
  // Active or Undetermined according to the strategy alone.
  const Case cases[] = {
      {M::NetworkActivity, S::AssumeActive, quiet, 50.0f, Idle},
      {M::NetworkActivity, S::AssumeIdle, busy, 0.0f, Active},
      {M::NetworkActivity, S::AssumeIdle, none, 50.0f, Idle},
      {M::NetworkActivity, S::AssumeActive, none, 0.0f, Active},
      {M::NetworkActivity, S::Unknown, none, 0.0f, Undetermined},
      {M::CpuUsage, S::AssumeActive, busy, 0.5f, Idle},
      {M::CpuUsage, S::AssumeIdle, quiet, 1.0f, Active},
      {M::CpuUsage, S::AssumeIdle, quiet, nan, Active},
      {M::CpuUsage, S::AssumeIdle, quiet, std::nullopt, Idle},
      {M::CpuUsage, S::AssumeActive, quiet, std::nullopt, Active},
      {M::CpuUsage, S::Unknown, quiet, std::nullopt, Undetermined},
      {M::Both, S::AssumeActive, quiet, 0.5f, Idle},
      {M::Both, S::AssumeIdle, quiet, 1.0f, Active},
      {M::Both, S::AssumeIdle, busy, 0.5f, Active},
      {M::Both, S::AssumeIdle, quiet, std::nullopt, Idle},
      {M::Both, S::AssumeIdle, busy, std::nullopt, Active},
      {M::Both, S::AssumeActive, quiet, std::nullopt, Active},
      {M::Both, S::Unknown, quiet, std::nullopt, Undetermined},
      {M::Both, S::AssumeIdle, none, 0.5f, Idle},
      {M::Both, S::AssumeIdle, none, 5.0f, Active},
      {M::Both, S::AssumeActive, none, 0.5f, Active},
      {M::Both, S::Unknown, none, 0.5f, Undetermined},
      {M::Both, S::AssumeIdle, none, std::nullopt, Idle},
      {M::Both, S::AssumeActive, none, std::nullopt, Active},
      {M::Both, S::Unknown, none, std::nullopt, Undetermined},
  };
  // A new supervisor for each case keeps states apart, while the shared log file collects the
  // messages that are counted after the loop.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    IdleManager manager = make(IdleConfig{.detection_method = c.method, .missing_data_strategy = c.strategy});
    const std::vector<PortView> rows = {row(7, "app", 3000)};
    // Seen idle by every method first, so that the second step shows all three outcomes.
    manager.update(rows, {{7, NetworkSample{}}}, {{7, 0.0f}});
    clock_.advance(5s);
    NetworkSamples network;
    if (c.network) network[7] = *c.network;
    CpuSamples cpu;
    if (c.cpu) cpu[7] = *c.cpu;
    manager.update(rows, network, cpu);

    const auto state = state_of(manager, 7);
    // Each outcome leaves a different trace. Active removes the state, Idle refreshes its duration
    // to 5 seconds, and Undetermined keeps the state untouched, so its duration is still the 0 of
    // the first step.
    const Verdict got = !state ? Active : state->idle_duration == 5s ? Idle : Undetermined;
    EXPECT_EQ(got, c.expected) << "case " << i;
  }
  // These totals match the table: 5 cases expect Undetermined and 12 expect Active. The remaining
  // 8 are Idle and log neither message. Adding a case means adjusting the matching total.
  EXPECT_EQ(logged("缺失数据，保持当前状态"), 5u);
  EXPECT_EQ(logged("进程恢复活跃，重置空闲状态"), 12u);
}

// The rule that supplies the timeout also supplies the automatic flag. In the third case port 3000
// is automatic with 120 seconds, but port 8080 wins with 60, so the state isn't automatic. A
// process timeout of 600 beats a port timeout of 30 even though it is longer; precedence comes
// before size.
TEST_F(IdleManagerTest, TimeoutChoiceAmongProcessPortAndGlobalTimeouts) {
  struct Case {
    IdleConfig config;
    std::vector<std::uint16_t> ports;
    std::uint64_t timeout;
    std::uint16_t port;
    bool auto_terminate;
  };
  const Case cases[] = {
      // Equal port timeouts: the automatic port wins even though it is higher.
      {IdleConfig{.port_timeouts = {{3000, 60}, {8080, 60}}, .auto_terminate_ports = {8080}},
       {8080, 3000},
       60,
       8080,
       true},
      // Equal and neither automatic: the lowest port.
      {IdleConfig{.port_timeouts = {{3000, 60}, {8080, 60}}}, {8080, 3000}, 60, 3000, false},
      // The smallest timeout wins over an automatic larger one.
      {IdleConfig{.port_timeouts = {{3000, 120}, {8080, 60}}, .auto_terminate_ports = {3000}},
       {3000, 8080},
       60,
       8080,
       false},
      // A process timeout takes precedence and shows the smallest port.
      {IdleConfig{.port_timeouts = {{3000, 30}}, .process_timeouts = {{"app", 600}}}, {8080, 3000}, 600, 3000, false},
      {IdleConfig{.process_timeouts = {{"app", 600}}, .auto_terminate_processes = {"app"}}, {8080}, 600, 8080, true},
      // Automatic flags without a timeout of their own do nothing.
      {IdleConfig{.auto_terminate_ports = {3000}, .auto_terminate_processes = {"app"}}, {8080, 3000}, 300, 3000, false},
      // Process names are exact.
      {IdleConfig{.process_timeouts = {{"App", 600}, {"ap", 600}}}, {5000}, 300, 5000, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    IdleManager manager = make(cases[i].config);
    std::vector<PortView> rows;
    // Port order in the rows is varied on purpose: most cases list 8080 before 3000, so picking
    // the first row's port would fail.
    for (std::uint16_t port : cases[i].ports) rows.push_back(row(1, "app", port));
    tick(manager, rows);
    auto state = state_of(manager, 1);
    ASSERT_TRUE(state) << "case " << i;
    EXPECT_EQ(state->timeout, Seconds(cases[i].timeout)) << "case " << i;
    EXPECT_EQ(state->port, cases[i].port) << "case " << i;
    EXPECT_EQ(state->auto_terminate, cases[i].auto_terminate) << "case " << i;
  }
}

// Timeline in seconds: counting from 0, grace from 60, due at 90. The steps at 59 and 60 show that
// the timeout is inclusive.
TEST_F(IdleManagerTest, AutomaticProcessRunsItsTimeoutThenGracePeriodThenBecomesDue) {
  IdleManager manager =
      make(IdleConfig{.port_timeouts = {{3000, 60}}, .auto_terminate_ports = {3000}, .grace_period_secs = 30});
  const std::vector<PortView> rows = {row(5, "app", 3000)};
  EXPECT_TRUE(tick(manager, rows).empty());
  clock_.advance(59s);
  EXPECT_TRUE(tick(manager, rows).empty());
  EXPECT_FALSE(state_of(manager, 5)->grace_started_at);

  clock_.advance(1s);
  auto reported = tick(manager, rows);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].grace_started_at, clock_.now());
  // The deadline is fixed when the grace period starts, as the step time plus the configured 30
  // seconds. Later steps leave it alone.
  EXPECT_EQ(reported[0].grace_deadline, clock_.now() + 30s);
  EXPECT_EQ(manager.grace_remaining(reported[0]), 30s);
  EXPECT_EQ(logged("进程空闲超时，进入宽限期"), 1u);

  clock_.advance(10s);
  EXPECT_TRUE(tick(manager, rows).empty()) << "one report per grace period";
  EXPECT_EQ(manager.grace_remaining(*state_of(manager, 5)), 20s);
  EXPECT_TRUE(manager.get_pending_terminations().empty());

  // This reaches the deadline exactly, 30 seconds after the grace period began, and the process is
  // already due: the comparison includes equality.
  clock_.advance(20s);
  tick(manager, rows);
  auto due = manager.get_pending_terminations();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].pid, 5u);
  clock_.advance(5s);
  // `due[0]` is an old copy, yet the remaining time is computed against the supervisor's current
  // clock. Five seconds past the deadline it yields zero rather than a negative duration.
  EXPECT_EQ(manager.grace_remaining(due[0]), 0s);
}

// The global timeout starts a grace period but carries no automatic flag, so no deadline is set
// and `grace_remaining` is empty. Here 10 seconds is the lowest value `create` accepts.
TEST_F(IdleManagerTest, ProcessWithoutAutomaticRuleIsWarnedButNeverDue) {
  IdleManager manager = make(IdleConfig{.global_timeout_secs = 10});
  const std::vector<PortView> rows = {row(5, "app", 3000)};
  tick(manager, rows);
  clock_.advance(10s);
  auto reported = tick(manager, rows);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_FALSE(reported[0].grace_deadline);
  EXPECT_FALSE(manager.grace_remaining(reported[0]));
  clock_.advance(24h);
  tick(manager, rows);
  EXPECT_TRUE(state_of(manager, 5)->grace_started_at);
  EXPECT_TRUE(manager.get_pending_terminations().empty());
}

// A new state has been idle for 0 seconds, which already meets a timeout of 0, so creation and
// grace happen in one step. With a grace period of 0 the deadline equals the current instant and
// is due immediately.
TEST_F(IdleManagerTest, ZeroTimeoutEntersGraceInTheFirstStep) {
  IdleManager manager =
      make(IdleConfig{.port_timeouts = {{3000, 0}}, .auto_terminate_ports = {3000}, .grace_period_secs = 0});
  auto reported = tick(manager, {row(5, "app", 3000)});
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(manager.get_pending_terminations().size(), 1u);
}

// Process 5 exercises the huge grace period and process 6 the huge timeout. If either sum or
// conversion wrapped around, the result could land in the past and make the process due at once.
TEST_F(IdleManagerTest, HugeTimeoutsAndGracePeriodsMeanNeverRatherThanAtOnce) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  IdleManager manager = make(IdleConfig{
      .port_timeouts = {{3000, 0}, {4000, huge}}, .auto_terminate_ports = {3000, 4000}, .grace_period_secs = huge});
  tick(manager, {row(5, "graced", 3000), row(6, "counting", 4000)});
  clock_.advance(24h * 365);
  tick(manager, {row(5, "graced", 3000), row(6, "counting", 4000)});
  EXPECT_TRUE(state_of(manager, 5)->grace_deadline);
  EXPECT_FALSE(state_of(manager, 6)->grace_started_at);
  // The state keeps the configured timeout unchanged, so any limiting has to happen where it is
  // compared or added to an instant.
  EXPECT_EQ(state_of(manager, 6)->timeout, Seconds(huge));
  EXPECT_TRUE(manager.get_pending_terminations().empty());
  // After a year on the clock more than a century must remain; a deadline is present, but it lies
  // far beyond practical use.
  EXPECT_GT(*manager.grace_remaining(*state_of(manager, 5)), 24h * 365 * 100);
}

// "postgres" matches both lists and "postfix" matches the blacklist alone. Patterns search within
// a name unless anchored, which is why "post" and later "fix" both match "postfix".
TEST_F(IdleManagerTest, WhitelistWinsOverBlacklistAndDropsTracking) {
  IdleManager manager = make(IdleConfig{.whitelist = {"^postgres$"}, .blacklist = {"post"}});
  tick(manager, {row(1, "postgres", 5432), row(2, "postfix", 25)});
  EXPECT_FALSE(state_of(manager, 1));
  EXPECT_TRUE(state_of(manager, 2));
  EXPECT_EQ(logged("进程在白名单中，跳过空闲检测"), 1u);

  // A later whitelist drops the state at once, and the next step too keeps it out.
  ASSERT_TRUE(manager.update_config(IdleConfig{.whitelist = {"fix"}}));
  // No step has run since the new settings, so the state was removed by `update_config` itself.
  EXPECT_FALSE(state_of(manager, 2));
  tick(manager, {row(2, "postfix", 25)});
  EXPECT_FALSE(state_of(manager, 2));
}

// The blacklist path bypasses the normal choices: the timeout is 0 despite the 600 set for port
// 3000, the shown port is the smallest, 2000, and the deadline is the current instant despite a
// grace period of 30.
TEST_F(IdleManagerTest, AutomaticBlacklistEntryIsDueInItsFirstIdleStepAndCannotBeCancelled) {
  IdleManager manager = make(IdleConfig{.port_timeouts = {{3000, 600}},
                                        .blacklist = {"miner"},
                                        .auto_terminate_blacklist = {"miner"},
                                        .grace_period_secs = 30});
  auto reported = tick(manager, {row(9, "cryptominer", 3000), row(9, "cryptominer", 2000)});
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].timeout, Seconds(0));
  EXPECT_EQ(reported[0].port, 2000);
  EXPECT_FALSE(reported[0].cancellable);
  EXPECT_EQ(manager.grace_remaining(reported[0]), 0s);
  ASSERT_EQ(manager.get_pending_terminations().size(), 1u);
  EXPECT_EQ(logged("黑名单进程开始空闲"), 1u);
  EXPECT_EQ(logged("黑名单进程进入待处理状态"), 1u);

  // The refusal must leave the state as it was; the deadline is read again below and compared
  // after another idle step.
  auto cancelled = manager.cancel_termination(9);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::ProcessFailed);
  EXPECT_EQ(cancelled.error().message(), "该进程不可取消终止 (黑名单)");

  // Further idle steps keep the deadline; activity drops the state.
  const auto deadline = state_of(manager, 9)->grace_deadline;
  clock_.advance(10s);
  EXPECT_TRUE(tick(manager, {row(9, "cryptominer", 3000)}).empty());
  EXPECT_EQ(state_of(manager, 9)->grace_deadline, deadline);
  // A share of 50 makes the process active, which is what ends tracking here, since cancelling was
  // refused.
  tick(manager, {row(9, "cryptominer", 3000)}, 50.0f);
  EXPECT_FALSE(state_of(manager, 9));
  EXPECT_EQ(logged("黑名单进程恢复活跃，移除追踪"), 1u);
}

TEST_F(IdleManagerTest, PlainBlacklistEntryIsWarnedAndReturnsToGraceAfterCancel) {
  // The trailing space in the automatic entry is deliberate: entries are used as written, so
  // "miner " doesn't make the "miner" rule automatic.
  IdleManager manager = make(IdleConfig{.blacklist = {"miner"}, .auto_terminate_blacklist = {"miner "}});
  const std::vector<PortView> rows = {row(9, "miner", 3000)};
  auto reported = tick(manager, rows);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_FALSE(reported[0].grace_deadline);
  EXPECT_TRUE(reported[0].cancellable);
  EXPECT_TRUE(manager.get_pending_terminations().empty());

  ASSERT_TRUE(manager.cancel_termination(9));
  EXPECT_FALSE(state_of(manager, 9)->grace_started_at);
  // Cancelling clears the grace start, and a blacklisted process has no timeout to sit out, so the
  // next idle step starts and reports a new grace period.
  EXPECT_EQ(tick(manager, rows).size(), 1u) << "re-enters its grace period at the next step";
}

// The process is 10 seconds past its timeout when cancelled. The count then starts from the cancel
// instant, so 59 seconds later nothing is reported and at 60 it is.
TEST_F(IdleManagerTest, CancelRestartsTheWholeTimeout) {
  IdleManager manager = make(IdleConfig{.port_timeouts = {{3000, 60}}, .auto_terminate_ports = {3000}});
  const std::vector<PortView> rows = {row(5, "app", 3000)};
  tick(manager, rows);
  clock_.advance(70s);
  ASSERT_EQ(tick(manager, rows).size(), 1u);

  ASSERT_TRUE(manager.cancel_termination(5));
  auto state = state_of(manager, 5);
  EXPECT_FALSE(state->grace_started_at);
  EXPECT_FALSE(state->grace_deadline);
  EXPECT_EQ(state->idle_duration, 0s);
  EXPECT_EQ(state->last_activity, clock_.now());
  // The timeout and the automatic flag come from the rules, not from the idle count, so a cancel
  // leaves them in place.
  EXPECT_EQ(state->timeout, Seconds(60));
  EXPECT_TRUE(state->auto_terminate);
  EXPECT_EQ(logged("取消空闲终止，重置状态"), 1u);

  clock_.advance(59s);
  EXPECT_TRUE(tick(manager, rows).empty());
  clock_.advance(1s);
  EXPECT_EQ(tick(manager, rows).size(), 1u);

  auto untracked = manager.cancel_termination(6);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().to_string(), "process operation failed: PID 6 不在空闲状态追踪中");
}

TEST_F(IdleManagerTest, PauseKeepsTrackingAndResumeStartsAfresh) {
  IdleManager manager =
      make(IdleConfig{.port_timeouts = {{3000, 0}}, .auto_terminate_ports = {3000}, .grace_period_secs = 0});
  const std::vector<PortView> rows = {row(5, "app", 3000)};
  tick(manager, rows);

  // Dropping states is tied to leaving the paused condition. If an unneeded resume also dropped
  // them, it would silently restart running timeouts.
  manager.resume();
  EXPECT_TRUE(state_of(manager, 5)) << "resume without pause keeps the states";
  EXPECT_EQ(logged("空闲自动终止已恢复"), 0u);

  manager.pause();
  manager.pause();
  EXPECT_TRUE(manager.paused());
  // The second `pause` finds the flag already set and logs nothing.
  EXPECT_EQ(logged("空闲自动终止已暂停"), 1u);
  // Tracking and reports go on; pending terminations ignore the flag (the holder checks it).
  EXPECT_EQ(tick(manager, {row(5, "app", 3000), row(6, "other", 3000)}).size(), 1u);
  // Process 5 had been reported before the pause, so just process 6 was new in the step above.
  // Both have reached their deadlines by now.
  EXPECT_EQ(manager.get_pending_terminations().size(), 2u);

  manager.resume();
  EXPECT_FALSE(manager.paused());
  EXPECT_TRUE(manager.get_idle_states().empty());
  EXPECT_EQ(logged("空闲自动终止已恢复"), 1u);
}

TEST_F(IdleManagerTest, UpdateConfigWithBadPatternChangesNothing) {
  const IdleConfig original{.port_timeouts = {{3000, 60}}, .whitelist = {"^keep$"}};
  IdleManager manager = make(original);
  tick(manager, {row(5, "app", 3000)});
  clock_.advance(70s);
  tick(manager, {row(5, "app", 3000)});
  // This snapshot includes a running grace period, so the comparison below would notice a changed
  // timeout, deadline or start.
  const auto before = manager.get_idle_states();

  // The whitelist here is valid and would drop "app"; the broken pattern sits in the blacklist.
  // All patterns must therefore compile before any setting is installed, or half of the new rules
  // would apply.
  auto changed =
      manager.update_config(IdleConfig{.port_timeouts = {{3000, 600}}, .whitelist = {"app"}, .blacklist = {"[x"}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), Error::Kind::ConfigError);
  // `rfind` with position 0 tests for a prefix. The text after it comes from the pattern compiler
  // and is left open.
  EXPECT_EQ(changed.error().message().rfind("无效的正则表达式 '[x': ", 0), 0u) << changed.error().message();
  EXPECT_EQ(manager.config(), original);
  EXPECT_EQ(manager.get_idle_states(), before);
  // The old rules still apply: the new whitelist did not take hold.
  tick(manager, {row(5, "app", 3000), row(6, "keep", 3000)});
  EXPECT_TRUE(state_of(manager, 5));
  EXPECT_FALSE(state_of(manager, 6));
}

// The idle time stays at 70 seconds throughout, because the clock isn't advanced again. Each
// change below comes from the settings alone: 70 is less than 600, so grace ends, and at least 20,
// so it starts again.
TEST_F(IdleManagerTest, UpdateConfigRederivesTimeoutsAndGraceWithoutReports) {
  IdleManager manager =
      make(IdleConfig{.port_timeouts = {{3000, 60}}, .auto_terminate_ports = {3000}, .grace_period_secs = 30});
  const std::vector<PortView> rows = {row(5, "app", 3000)};
  tick(manager, rows);
  clock_.advance(70s);
  ASSERT_EQ(tick(manager, rows).size(), 1u);

  // Raising the timeout past the idle time returns the process to counting.
  ASSERT_TRUE(manager.update_config(IdleConfig{.port_timeouts = {{3000, 600}}, .auto_terminate_ports = {3000}}));
  EXPECT_FALSE(state_of(manager, 5)->grace_started_at);
  EXPECT_EQ(state_of(manager, 5)->timeout, Seconds(600));
  EXPECT_TRUE(tick(manager, rows).empty());
  EXPECT_FALSE(state_of(manager, 5)->grace_started_at);

  // Lowering it starts the grace period silently: no report now or at the next step. The
  // range checks of creation do not apply here.
  ASSERT_TRUE(manager.update_config(IdleConfig{.global_timeout_secs = 5,
                                               .process_timeouts = {{"app", 20}},
                                               .auto_terminate_processes = {"app"},
                                               .grace_period_secs = 30}));
  auto state = state_of(manager, 5);
  EXPECT_EQ(state->timeout, Seconds(20));
  // The new grace period runs from the moment of the settings change, not from when the process
  // first exceeded 20 seconds.
  EXPECT_EQ(state->grace_deadline, clock_.now() + 30s);
  // Reports mark a grace period that starts within `update`. This one is already running, so the
  // step has nothing to report.
  EXPECT_TRUE(tick(manager, rows).empty());
  EXPECT_EQ(manager.config().global_timeout_secs, 5u);

  // An automatic blacklist rule makes it due now and not cancellable; the timeout stays.
  ASSERT_TRUE(manager.update_config(
      IdleConfig{.process_timeouts = {{"app", 20}}, .blacklist = {"ap"}, .auto_terminate_blacklist = {"ap"}}));
  state = state_of(manager, 5);
  // No grace time is added for an automatic blacklist rule, so the process is due without a
  // further step.
  EXPECT_EQ(state->grace_deadline, clock_.now());
  EXPECT_FALSE(state->cancellable);
  EXPECT_EQ(state->timeout, Seconds(20));
  EXPECT_EQ(manager.get_pending_terminations().size(), 1u);

  // A plain blacklist rule clears the deadline but keeps the grace period.
  ASSERT_TRUE(manager.update_config(IdleConfig{.blacklist = {"ap"}}));
  state = state_of(manager, 5);
  EXPECT_TRUE(state->grace_started_at);
  EXPECT_FALSE(state->grace_deadline);
  EXPECT_TRUE(state->cancellable);
  EXPECT_FALSE(state->auto_terminate);
  // The count is still the one from the first grace period, although the settings changes started
  // another: re-deriving does not log this message.
  EXPECT_EQ(logged("进程空闲超时，进入宽限期"), 1u);
}

// The processes in the child-based tests are real and so are their exits, while idle times still
// come from the manual clock.
class IdleTerminationTest : public IdleManagerTest {
 protected:
  // A supervisor for which every tracked process is due at once.
  IdleManager due_supervisor() { return make(IdleConfig{.blacklist = {"."}, .auto_terminate_blacklist = {"."}}); }

  // The row a scan gives a running process: with its start time.
  static PortView scanned_row(pid_t pid, std::string name, std::uint16_t port) {
    // The start time must match the live process, otherwise `terminate` takes the id as belonging
    // to someone else and leaves it unsignalled.
    PortView view = row(static_cast<std::uint32_t>(pid), std::move(name), port);
    view.process.start_time = testing::identity_of(pid).start_time;
    return view;
  }
};

// The child survives the first signal, so this test blocks for the graceful wait before the kill.
TEST_F(IdleTerminationTest, ChildIgnoringSigtermIsKilledAfterTheGracefulWait) {
  auto helper = testing::start_helper("listen-stubborn");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  // The helper prints the port it listens on. The row must carry that port, as `terminate` refuses
  // when the process doesn't hold the tracked one.
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  IdleManager manager = due_supervisor();
  tick(manager, {scanned_row(helper->child.pid(), "stubborn", port)});
  ASSERT_EQ(manager.get_pending_terminations().size(), 1u);

  // Read from the wall clock, since the record's timestamp is one too; the manual clock would not
  // be comparable.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto ended = manager.terminate(pid);
  ASSERT_TRUE(ended) << ended.error().to_string();
  // The child's own exit status proves which signal ended it, independently of what the supervisor
  // reports.
  EXPECT_EQ(helper->child.wait().status.signal, SIGKILL);
  EXPECT_EQ(ended->pid, pid);
  EXPECT_EQ(ended->process_name, "stubborn");
  EXPECT_EQ(ended->port, port);
  // A single step was run, so the idle time is 0. The suffix "（强制）" marks an ending that needed
  // the kill.
  EXPECT_EQ(ended->reason, "空闲超过 0 秒后自动终止（强制）");
  EXPECT_EQ(ended->restart_hint, "如需恢复进程，可使用系统工具重新启动 'stubborn'");
  EXPECT_GE(ended->timestamp, static_cast<std::uint64_t>(before));
  EXPECT_FALSE(state_of(manager, pid));

  const auto logged_end = lines("自动终止空闲进程");
  ASSERT_EQ(logged_end.size(), 1u);
  EXPECT_NE(logged_end[0].find(" pid=" + std::to_string(pid) +
                               " process_name=\"stubborn\" port=" + std::to_string(port) + " idle_secs=0 forced=true"),
            std::string::npos)
      << logged_end[0];
}

TEST_F(IdleTerminationTest, OrdinaryChildEndsBySigtermWithoutForce) {
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  IdleManager manager = due_supervisor();
  // The name is a label from the row and need not match the program; identity rests on id and
  // start time, and the port must be the one held.
  const PortView scanned = scanned_row(helper->child.pid(), "sleep", std::stoi(helper->first_line));
  tick(manager, {scanned});
  clock_.advance(3s);
  // The second step is needed to bring the stored idle time to 3 seconds; `terminate` reports the
  // stored value.
  tick(manager, {scanned});

  auto ended = manager.terminate(pid);
  ASSERT_TRUE(ended) << ended.error().to_string();
  EXPECT_EQ(helper->child.wait().status.signal, SIGTERM);
  EXPECT_EQ(ended->reason, "空闲超过 3 秒后自动终止");
  EXPECT_EQ(ended->idle_secs, 3u);
}

// `sleep` opens no listening socket, so the port in its row can only belong to the helper.
TEST_F(IdleTerminationTest, ATrackedProcessThatLetItsPortGoIsLeftAloneAndSoIsTheHolderOfNow) {
  // The rows tracked a process on a port that another process holds now (the first handed it
  // over, or the rows were stale): neither is ended, and the state stays due.
  auto tracked = subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(tracked);
  auto holder = testing::start_helper("listen-tcp");
  ASSERT_TRUE(holder);
  const auto port = static_cast<std::uint16_t>(std::stoi(holder->first_line));
  const auto pid = static_cast<std::uint32_t>(tracked->pid());
  IdleManager manager = due_supervisor();
  tick(manager, {scanned_row(tracked->pid(), "sleep", port)});

  auto refused = manager.terminate(pid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "process operation failed: PID " + std::to_string(pid) + " 已不再持有端口 " + std::to_string(port));
  EXPECT_EQ(manager.get_pending_terminations().size(), 1u);
  // Both children are checked, because ending whichever process holds the port would be as wrong
  // as ending the tracked one.
  EXPECT_TRUE(testing::is_running(tracked->pid()));
  EXPECT_TRUE(testing::is_running(holder->child.pid()));
  EXPECT_EQ(logged("自动终止空闲进程"), 0u);
}

TEST_F(IdleTerminationTest, ProcessFirstSeenUnderAnotherStartTimeIsNotSignalled) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  // Tracking began with an earlier holder of the id; the helper holds it now.
  PortView earlier = scanned_row(helper->child.pid(), "stubborn", 4500);
  // Guards the dereference on the next line; without a start time there would be no identity to
  // falsify.
  ASSERT_TRUE(earlier.process.start_time);
  *earlier.process.start_time -= 1;
  IdleManager manager = due_supervisor();
  tick(manager, {earlier});
  // Later scans see the helper under the same id; the state keeps the identity it began with.
  tick(manager, {scanned_row(helper->child.pid(), "stubborn", 4500)});

  // The call succeeds because the process that was tracked no longer exists, even though its id is
  // in use. The state is dropped and the reason carries no forced suffix.
  auto ended = manager.terminate(pid);
  ASSERT_TRUE(ended) << ended.error().to_string();
  EXPECT_EQ(ended->reason, "空闲超过 0 秒后自动终止");
  EXPECT_FALSE(state_of(manager, pid));
  // The still running helper is the actual evidence; a successful result looks the same whether or
  // not a signal was sent.
  EXPECT_TRUE(testing::is_running(helper->child.pid()));
}

// The stored idle time is 300.6 seconds. The reason rounds it to 301, while `idle_secs` drops the
// fraction and gives 300.
TEST_F(IdleTerminationTest, VanishedProcessCountsAsEndedAndSecondsRoundInTheReasonOnly) {
  IdleManager manager = due_supervisor();
  tick(manager, {row(kNoSuchPid, "gone", 4300)});
  clock_.advance(300600ms);
  tick(manager, {row(kNoSuchPid, "gone", 4300)});

  auto ended = manager.terminate(kNoSuchPid);
  ASSERT_TRUE(ended) << ended.error().to_string();
  EXPECT_EQ(ended->reason, "空闲超过 301 秒后自动终止");
  EXPECT_EQ(ended->idle_secs, 300u);
  EXPECT_TRUE(manager.get_idle_states().empty());

  // The first call removed the state, so a repeat fails as untracked instead of producing a second
  // record.
  auto again = manager.terminate(kNoSuchPid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "process operation failed: PID 4294967295 不在空闲状态追踪中");
}

// A failed signal must not be mistaken for an ending: the error kind is passed on and the state
// remains, so a later step can try again.
TEST_F(IdleTerminationTest, RefusedSignalKeepsTheStateDue) {
  IdleManager manager = due_supervisor();
  tick(manager, {row(1, "init", 4400)});
  auto refused = manager.terminate(1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(manager.get_pending_terminations().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::core
