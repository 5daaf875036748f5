// The service-control commands of the real velmora end to end: the real tarnwickd as a launch
// agent of the real build/bin/launchctl on its own supervisor (a stand-in `systemctl` that
// fails comes first on the search path), found by velmora beside itself and at the end of the
// search path it appends its own folder to.
#include <signal.h>

#include <sstream>

#include "service_control_fixture.h"
#include "testing/concurrently.h"
#include "testing/programs.h"

namespace tarnwick::service_test {
namespace {

class ServiceControlTest : public ServiceControlFixture {};

TEST_F(ServiceControlTest, InstallRestartStopAndUninstallThroughTheLaunchAgent) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());

  ASSERT_EQ(call("install_service"), json()) << log_text();
  json status = status_when(up);
  ASSERT_TRUE(up(status)) << status << log_text();
  EXPECT_EQ(status["service_installed"], true);
  EXPECT_EQ(status["auto_start"], true);
  EXPECT_EQ(status["auto_restart"], true);
  EXPECT_NE(read_file(plist()).find("<key>KeepAlive</key>\n    <true/>"), std::string::npos);

  // KeepAlive: a killed service comes back (the supervisor waits 10 s after the last start).
  const pid_t first = status["pid"].get<pid_t>();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  status = status_when([&](const json& s) { return up(s) && s["pid"] != first; });
  ASSERT_TRUE(up(status)) << status;
  EXPECT_NE(status["pid"], first);

  // Turning auto-restart off reloads the running job without KeepAlive: killed, it stays down.
  ASSERT_EQ(call("set_auto_restart", R"({"enabled":false})"), json());
  EXPECT_NE(read_file(plist()).find("<key>KeepAlive</key>\n    <false/>"), std::string::npos);
  status = status_when(up);
  ASSERT_TRUE(up(status)) << status;
  EXPECT_EQ(status["auto_restart"], false);
  ASSERT_EQ(::kill(status["pid"].get<pid_t>(), SIGKILL), 0);
  EXPECT_TRUE(down(status_when(down)));
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_TRUE(down(call("get_daemon_status")));
  EXPECT_FALSE(fs::exists(pid_file()));  // the killed service's file, found stale and removed

  // Start goes through the agent again.
  ASSERT_EQ(call("start_daemon"), json());
  status = status_when(up);
  ASSERT_TRUE(up(status)) << status;
  const pid_t started = status["pid"].get<pid_t>();

  // The log shows the service's lines, and is emptied on request.
  json logs = call("get_daemon_logs")["logs"];
  ASSERT_FALSE(logs.empty());
  bool initialized = false;
  for (const json& entry : logs) {
    initialized |= entry["message"].get<std::string>().find("Daemon service initialized") != std::string::npos;
    EXPECT_TRUE(entry["level"] == "info" || entry["level"] == "warn" || entry["level"] == "error") << entry;
  }
  EXPECT_TRUE(initialized) << logs;
  ASSERT_EQ(call("clear_daemon_logs"), json());
  const json cleared = call("get_daemon_logs");
  for (const json& entry : cleared["logs"]) {
    EXPECT_EQ(entry["message"].get<std::string>().find("Daemon service initialized"), std::string::npos);
  }

  // Stop through the agent; without KeepAlive it stays down.
  ASSERT_EQ(call("stop_daemon"), json());
  EXPECT_FALSE(testing::is_running(started));
  EXPECT_TRUE(down(call("get_daemon_status")));

  ASSERT_EQ(call("uninstall_service"), json());
  EXPECT_FALSE(fs::exists(plist()));
  status = call("get_daemon_status");
  EXPECT_EQ(status["service_installed"], false);
  EXPECT_EQ(status["running"], false);
  const auto printed = core::subprocess::run(LAUNCHCTL_PATH, {"print", domain() + "/" + kLabel});
  ASSERT_TRUE(printed);
  EXPECT_FALSE(printed->status.success()) << printed->stdout_text;
}

// Installing while a directly started service runs hands over: that service is stopped, as a
// stop does it, and the job's program takes its place and stays, with no start of the job
// refused for a service already running.
TEST_F(ServiceControlTest, InstallingBesideADirectlyStartedServiceHandsOverToTheJob) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  json status = up_after("start_daemon");
  ASSERT_TRUE(up(status)) << status << log_text();
  const pid_t direct = status["pid"].get<pid_t>();

  ASSERT_EQ(call("install_service"), json()) << log_text();
  status = status_when([&](const json& s) { return up(s) && s["pid"] != direct; });
  ASSERT_TRUE(up(status)) << status << log_text();
  EXPECT_FALSE(testing::is_running(direct));
  EXPECT_EQ(status["service_installed"], true);
  const auto printed = core::subprocess::run(LAUNCHCTL_PATH, {"print", domain() + "/" + kLabel});
  ASSERT_TRUE(printed && printed->status.success());
  EXPECT_NE(printed->stdout_text.find("\tpid = " + std::to_string(status["pid"].get<pid_t>()) + "\n"),
            std::string::npos)
      << printed->stdout_text;
  const std::string log = log_text();
  EXPECT_NE(log.find("Daemon service stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("Daemon already running"), std::string::npos) << log;
}

// A service started directly while the installed job's program is down (killed, within the
// supervisor's throttle) makes each start of the job fail: the status says the job is failing,
// though a service runs, and installing again hands over and ends the failures.
TEST_F(ServiceControlTest, AJobWhoseStartsKeepFailingIsReportedAsFailing) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  json status = up_after("install_service");
  ASSERT_TRUE(up(status)) << status << log_text();
  EXPECT_EQ(status["service_failing"], false);
  ASSERT_EQ(::kill(status["pid"].get<pid_t>(), SIGKILL), 0);
  const auto direct = core::subprocess::run(TARNWICKD_PATH, {"--daemon"});
  ASSERT_TRUE(direct && direct->status.success()) << log_text();

  status = status_when([](const json& s) { return up(s) && s["service_failing"] == true; });
  EXPECT_TRUE(up(status)) << status;
  EXPECT_EQ(status["service_failing"], true) << status << log_text();
  EXPECT_NE(log_text().find("Daemon already running with PID " + status["pid"].dump()), std::string::npos);

  const json direct_pid = status["pid"];
  ASSERT_EQ(call("install_service"), json()) << log_text();
  status = status_when([&](const json& s) { return up(s) && s["pid"] != direct_pid; });
  EXPECT_TRUE(up(status)) << status;
  EXPECT_EQ(status["service_failing"], false) << status;
}

// Five presses of Start at once, with no launch agent: every press answers null once the service
// answers on its socket, and only one service was started.
TEST_F(ServiceControlTest, ConcurrentStartsAllAnswerNullWithOneServiceThatAnswers) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  const std::vector<json> answers = testing::concurrently(5, [&](std::size_t) { return call("start_daemon"); });
  // Right after the starts, before any other wait.
  const json status = call("get_daemon_status");
  if (status.is_object() && status["pid"].is_number())
    seen_.push_back(testing::identity_of(status["pid"].get<pid_t>()));
  for (const json& answer : answers) EXPECT_EQ(answer, json()) << answer << log_text();
  EXPECT_TRUE(up(status)) << status << log_text();
  const std::string log = log_text();
  std::size_t started = 0;
  for (std::size_t at = log.find("Daemonized successfully"); at != std::string::npos;
       at = log.find("Daemonized successfully", at + 1)) {
    ++started;
  }
  EXPECT_EQ(started, 1u) << log;
  EXPECT_EQ(call("stop_daemon"), json());
  EXPECT_TRUE(down(call("get_daemon_status")));
}

// With auto-restart on, a stop leaves the service down past the supervisor's throttle until it
// is started again; a crash after that start is still recovered.
TEST_F(ServiceControlTest, StopKeepsTheServiceDownWhileACrashIsStillRecovered) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  ASSERT_EQ(call("install_service"), json()) << log_text();
  json status = status_when(up);
  ASSERT_TRUE(up(status)) << status << log_text();
  ASSERT_EQ(status["auto_restart"], true);
  const pid_t first = status["pid"].get<pid_t>();

  ASSERT_EQ(call("stop_daemon"), json());
  EXPECT_FALSE(testing::is_running(first));
  std::this_thread::sleep_for(std::chrono::seconds(12));
  status = call("get_daemon_status");
  EXPECT_TRUE(down(status)) << status;
  EXPECT_EQ(status["service_installed"], true);

  ASSERT_EQ(call("start_daemon"), json());
  status = status_when(up);
  ASSERT_TRUE(up(status)) << status;
  const pid_t started = status["pid"].get<pid_t>();
  ASSERT_EQ(::kill(started, SIGKILL), 0);
  status = status_when([&](const json& s) { return up(s) && s["pid"] != started; });
  EXPECT_TRUE(up(status)) << status;
}

// Where a user systemd runs, stop is `systemctl --user stop`, which systemd never undoes by
// itself (its Restart= covers a unit that ends on its own): a recording stand-in shows the call.
TEST_F(ServiceControlTest, OnSystemdStopIsASystemctlStop) {
  tools_.add_recording("systemctl");
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  ASSERT_EQ(call("install_service"), json()) << log_text();
  const fs::path unit = home_.root() / "home" / ".config" / "systemd" / "user" / (std::string(kLabel) + ".service");
  EXPECT_NE(read_file(unit).find("Restart=always\n"), std::string::npos) << read_file(unit);
  fs::remove(tools_.calls_file("systemctl"));

  ASSERT_EQ(call("stop_daemon"), json());
  // The stop, then nothing but the status's look-ups of the job.
  const std::string calls = read_file(tools_.calls_file("systemctl"));
  const std::string stop = "--user show-environment\n--user stop -- " + std::string(kLabel) + ".service\n";
  ASSERT_TRUE(calls.starts_with(stop)) << calls;
  std::istringstream after(calls.substr(stop.size()));
  for (std::string line; std::getline(after, line);) {
    EXPECT_TRUE(line == "--user show-environment" || line.starts_with("--user show --property=")) << line;
  }
}

}  // namespace
}  // namespace tarnwick::service_test
