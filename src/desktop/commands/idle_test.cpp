/*
 * Drives the idle commands by name through a TestApp, with a real port scan and a real listening
 * child process, and checks replies, log lines and the supervisor's state. Time comes from a
 * manual clock, so timeouts and deadlines are reached by advancing it, not by waiting. A test
 * calls write_idle before it first uses the supervisor, because the supervisor has to be created
 * from those settings.
 */
#include "desktop/commands/idle.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/settings/file.h"
#include "testing/child.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/processes.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using core::log::Level;

constexpr const char* kTarget = "velmora::commands::idle";

// The application with a clock that tests move, and a real helper listening on a loopback
// port. Every other process on the machine gets a day-long timeout, so only the helper's port
// (10 s, 30 s of grace) can reach it while a test runs.
class IdleCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on helper_,
  // port_ and pid_ being set. The helper's first line of output is the port it listens on.
  void SetUp() override {
    helper_ = tarnwick::testing::start_helper("listen-tcp");
    ASSERT_TRUE(helper_);
    port_ = static_cast<std::uint16_t>(std::stoi(helper_->first_line));
    pid_ = static_cast<std::uint32_t>(helper_->child.pid());
  }

  // The default timeout is far beyond the 78.5 s that the longest test advances the clock. One
  // test passes 5 to make the creation of the supervisor fail.
  void write_idle(bool auto_terminate, std::uint64_t global_timeout = 86400) {
    core::AppConfig config;
    config.idle.enabled = true;
    config.idle.global_timeout_secs = global_timeout;
    config.idle.grace_period_secs = 30;
    // Without traffic samples a process counts as idle, whatever its CPU share.
    config.idle.detection_method = core::IdleDetectionMethod::NetworkActivity;
    config.idle.port_timeouts[port_] = 10;
    if (auto_terminate) config.idle.auto_terminate_ports = {port_};
    ASSERT_TRUE(core::ConfigManager::locate()->save(config));
  }

  // A command that fails still yields a reply, with `ok` false and the error text as its body.
  gui::Reply call(const std::string& name, Json args = Json::object()) { return *app_.call(name, std::move(args)); }

  // Each successful call also runs one update of the supervisor, so some tests call this only to
  // start the tracking and drop the result. A failed call is recorded and gives null, which equals
  // no array.
  Json idle_ports(Json args = Json::object()) {
    auto reply = call("get_idle_ports", std::move(args));
    EXPECT_TRUE(reply.ok) << reply.body;
    return reply.ok ? Json::parse(reply.body)["ports"] : Json();
  }

  // Counts listed and unlisted processes alike, from the whole machine. The number differs between
  // runs, so tests compare it with zero or with an earlier count.
  std::size_t tracked() {
    auto guard = (*app_.resources().idle_manager())->lock();
    return (*guard)->get_idle_states().size();
  }
  // The temporary guard lasts until the end of the expression, so the flag is read under the lock.
  bool paused() { return (*(*app_.resources().idle_manager())->lock())->paused(); }

  // Has to be declared before app_, whose construction takes the clock's source; members are built
  // in this order and destroyed in reverse.
  core::ManualClock clock_;
  tarnwick::testing::TestApp app_{clock_.source()};
  std::optional<tarnwick::testing::HelperChild> helper_;
  std::uint16_t port_ = 0;
  std::uint32_t pid_ = 0;
};

TEST_F(IdleCommands, ListsAProcessOnceItsTimeoutIsReachedAndCountsItsGraceDown) {
  write_idle(true);
  // This update starts the helper's idle clock. Without it the 11 s below would pass untracked.
  EXPECT_EQ(idle_ports(), Json::array());
  clock_.advance(11s);
  auto reply = call("get_idle_ports");
  ASSERT_TRUE(reply.ok);
  const Json rows = Json::parse(reply.body)["ports"];
  ASSERT_EQ(rows.size(), 1u) << reply.body;
  const Json& row = rows[0];
  EXPECT_EQ(row["port"], port_);
  EXPECT_EQ(row["process"]["pid"], pid_);
  EXPECT_FALSE(row["process"]["name"].get<std::string>().empty());
  EXPECT_EQ(row["idleSeconds"], 11);
  EXPECT_EQ(row["timeoutSecs"], 10);
  EXPECT_GT(row["memoryBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(row["autoTerminate"], true);
  // The grace starts with the update that finds the timeout reached, not at the 10 s mark, so all
  // 30 s are left after 11 s of idling.
  EXPECT_EQ(row["graceRemainingSecs"], 30);
  // Members in their written order, camel case.
  const auto at = [&](const char* key) { return reply.body.find(std::string("\"") + key + "\":"); };
  // Holds the position of the previous key, which the next one must exceed. The search runs on the
  // raw body because nlohmann::json sorts members by name when parsing.
  std::size_t last = 0;
  for (const char* key :
       {"port", "process", "idleSeconds", "timeoutSecs", "memoryBytes", "autoTerminate", "graceRemainingSecs"}) {
    EXPECT_GT(at(key), last) << key;
    last = at(key);
  }
  EXPECT_LT(reply.body.find("\"pid\""), reply.body.find("\"name\""));

  clock_.advance(7500ms);
  EXPECT_EQ(idle_ports()[0]["graceRemainingSecs"], 22);  // fractions dropped
  // The threshold changes nothing.
  EXPECT_EQ(idle_ports({{"threshold", 60}})[0]["graceRemainingSecs"], 22);
  // Past the deadline the command lists it at zero and never ends it itself.
  clock_.advance(60s);
  // By now 67.5 s have passed since a grace of 30 s began. The remainder stops at 0 instead of
  // turning negative, which whole_secs depends on.
  EXPECT_EQ(idle_ports()[0]["graceRemainingSecs"], 0);
  EXPECT_TRUE(tarnwick::testing::is_running(helper_->child.pid()));
}

TEST_F(IdleCommands, WithoutAutomaticTerminationTheGraceIsNull) {
  write_idle(false);
  idle_ports();
  // Exactly the timeout: an idle time equal to it already counts as reached.
  clock_.advance(10s);
  const Json rows = idle_ports();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["autoTerminate"], false);
  EXPECT_TRUE(rows[0]["graceRemainingSecs"].is_null());
}

TEST_F(IdleCommands, APausedSupervisorStillUpdatesAndLists) {
  write_idle(true);
  ASSERT_TRUE(call("pause_idle_manager").ok);
  idle_ports();
  clock_.advance(11s);
  // Finds the timeout reached and starts the grace despite the pause. Without this call the grace
  // would begin only at the last one, and 30 would be left instead of 0.
  idle_ports();
  clock_.advance(40s);
  const Json rows = idle_ports();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["graceRemainingSecs"], 0);
  EXPECT_TRUE(paused());
  EXPECT_TRUE(tarnwick::testing::is_running(helper_->child.pid()));
}

TEST_F(IdleCommands, IgnoringRestartsTheIdleClockOfTheHolder) {
  write_idle(true);
  tarnwick::testing::LogCapture log;
  // Not tracked yet: only a debug line.
  auto untracked = call("ignore_idle_port", {{"port", port_}});
  ASSERT_TRUE(untracked.ok) << untracked.body;
  EXPECT_EQ(untracked.body, "null");
  const std::string pid = std::to_string(pid_);
  EXPECT_EQ(log.messages(Level::Debug, kTarget).back(), "Port " + std::to_string(port_) +
                                                            " not in idle tracking: process operation failed: PID " +
                                                            pid + " 不在空闲状态追踪中");
  EXPECT_TRUE(log.messages(Level::Info, kTarget).empty());

  idle_ports();
  clock_.advance(11s);
  ASSERT_EQ(idle_ports().size(), 1u);
  ASSERT_TRUE(call("ignore_idle_port", {{"port", port_}}).ok);
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            std::vector<std::string>{"Ignored idle port " + std::to_string(port_) + " (PID: " + pid + ")"});
  // The idle clock started again at the moment of the call, so the helper is at 0 s, below its 10
  // s.
  EXPECT_EQ(idle_ports(), Json::array());
  clock_.advance(10s);
  // Ignoring only delays: once another full timeout has passed, the process is listed again.
  EXPECT_EQ(idle_ports().size(), 1u);
}

TEST_F(IdleCommands, IgnoringAPortNobodyHoldsFails) {
  write_idle(true);
  // A second helper supplies a port number that was in use a moment ago. It is killed and waited
  // for, so that the port is released before the command scans.
  auto gone = tarnwick::testing::start_helper("listen-tcp");
  ASSERT_TRUE(gone);
  const std::string port = gone->first_line;
  gone->child.signal(SIGKILL);
  gone->child.wait();
  auto reply = call("ignore_idle_port", {{"port", std::stoi(port)}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "端口 " + port + " 未找到");
}

TEST_F(IdleCommands, PauseAndResumeAndTheFullscreenSwitch) {
  write_idle(true);
  tarnwick::testing::LogCapture log(Level::Info);
  // Pausing twice is no error, and each call writes its own log line.
  ASSERT_TRUE(call("pause_idle_manager").ok);
  ASSERT_TRUE(call("pause_idle_manager").ok);
  EXPECT_TRUE(paused());
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            (std::vector<std::string>{"Idle manager paused", "Idle manager paused"}));

  // Resuming a paused supervisor starts every clock afresh; a running one keeps its states.
  idle_ports();
  // Something must be tracked here, or the count of zero after resuming would prove nothing.
  ASSERT_GT(tracked(), 0u);
  ASSERT_TRUE(call("resume_idle_manager").ok);
  EXPECT_FALSE(paused());
  EXPECT_EQ(tracked(), 0u);
  idle_ports();
  const std::size_t before = tracked();
  ASSERT_GT(before, 0u);
  ASSERT_TRUE(call("resume_idle_manager").ok);
  EXPECT_EQ(tracked(), before);

  auto on = call("toggle_fullscreen_protection", {{"enabled", true}});
  ASSERT_TRUE(on.ok);
  // Compared as text, which also fixes the order of the members.
  EXPECT_EQ(on.body, R"({"enabled":true,"paused":true})");
  auto off = call("toggle_fullscreen_protection", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.body, R"({"enabled":false,"paused":false})");
  EXPECT_EQ(log.messages(Level::Info, kTarget).back(), "Fullscreen protection disabled (auto termination resumed)");
}

// One call for each idle command. The helper's port is known only at run time, so the tests
// overwrite the `port` member before calling.
const std::pair<const char*, Json> kAllFive[] = {
    {"get_idle_ports", Json::object()},
    {"ignore_idle_port", {{"port", 0}}},
    {"pause_idle_manager", Json::object()},
    {"resume_idle_manager", Json::object()},
    {"toggle_fullscreen_protection", {{"enabled", true}}},
};

TEST_F(IdleCommands, ASupervisorThatCouldNotBeCreatedFailsEveryCommandAlike) {
  write_idle(true, 5);
  // The creation error is kept as the result, and with_supervisor passes its text on unchanged, so
  // all five replies must equal it.
  const auto stored = app_.resources().idle_manager();
  ASSERT_FALSE(stored);
  // rfind with position 0 can match only at the start, so this checks for a prefix.
  ASSERT_EQ(stored.error().rfind("创建 IdleManager 失败: ", 0), 0u);
  for (const auto& [name, args] : kAllFive) {
    // The port of the helper, so that the scan finds a holder and the supervisor is reached.
    Json given = args;
    if (given.contains("port")) given["port"] = port_;
    auto reply = call(name, given);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, stored.error()) << name;
  }
}

// The supervisor is created properly here and its lock is then marked as failed through a guard.
// Later lock() calls return that text, so the commands end at the second check in with_supervisor,
// not the first.
TEST_F(IdleCommands, APoisonedLockFailsEveryCommand) {
  write_idle(true);
  (*(*app_.resources().idle_manager())->lock()).fail("broken by a test");
  for (const auto& [name, args] : kAllFive) {
    Json given = args;
    if (given.contains("port")) given["port"] = port_;
    auto reply = call(name, given);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "锁定失败: broken by a test") << name;
  }
}

TEST_F(IdleCommands, AScanThatCannotRunFailsBeforeTheSupervisor) {
  write_idle(true);
  // The scan finds lsof through PATH, so a directory without it makes the scan fail. The three
  // pausing commands are not tried because they never scan.
  app_.home().set("PATH", app_.home().root() / "no-tools-here");
  for (const char* name : {"get_idle_ports", "ignore_idle_port"}) {
    auto reply = call(name, {{"port", port_}});
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body.rfind("扫描端口失败: scan failed: failed to run lsof: ", 0), 0u) << reply.body;
  }
}

}  // namespace
}  // namespace tarnwick::desktop
