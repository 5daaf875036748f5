/*
 * Drives the service commands by name and compares each answer with what the command leaves
 * behind: the property list, PID file, control file, log lines and recorded launchctl calls.
 * Scripts stand in for launchctl and id, so nothing is ever started through launchctl. Where a
 * test needs a running service, it uses a test server on the service's socket, a helper process or
 * the real executable started directly. That executable outlives the command that started it, so a
 * test adopts its PID right after the start.
 */
#include "desktop/service/control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "desktop/service/launch_agent.h"
#include "ipc/socket_path.h"
#include "testing/child.h"
#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/ipc_server.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/service_guard.h"
#include "testing/stand_in.h"

namespace tarnwick::desktop::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// velmora in a temporary home with stand-ins for launchctl (recording its calls) and id, and
// the real service executable named by TARNWICKD_BIN.
class ServiceControlTest : public ::testing::Test {
 protected:
  // The number printed by id becomes the launchctl domain "gui/501" that the expected calls name.
  // The log filter is unset so that a value inherited from the caller's environment cannot hide
  // the debug lines that some tests expect.
  ServiceControlTest() : tools_(app_.home()) {
    tools_.add("id", "echo 501");
    tools_.add_recording("launchctl");
    app_.home().set("TARNWICKD_BIN", TARNWICKD_PATH);
    app_.home().unset(core::log::kFilterVariable);
  }

  fs::path root() const { return app_.home().root(); }
  fs::path plist() const { return root() / "home" / "Library" / "LaunchAgents" / "com.tarnwick.daemon.plist"; }
  fs::path pid_file() const { return root() / "cache" / "tarnwick" / "tarnwickd.pid"; }
  std::string plist_arg() const { return plist().string(); }

  // The launchctl calls that act on the job; the status's look-ups ("print") are left out.
  std::vector<std::string> launchctl_calls() const {
    // One line stands for one call, its arguments joined by blanks. A calls file that does not
    // exist yet cannot be opened and gives an empty list, which is why forgetting the calls can
    // simply delete it.
    std::vector<std::string> lines;
    std::ifstream in(tools_.calls_file("launchctl"));
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("print ")) lines.push_back(line);
    }
    return lines;
  }
  void forget_calls() const { fs::remove(tools_.calls_file("launchctl")); }

  // The command's answer: "null" or the error text.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto reply = app_.call(name, std::move(args));
    return reply ? reply->body : "unknown command";
  }

  // The service the PID file names, ended with the test; 0 when there is none.
  pid_t adopt_recorded_service() {
    const std::string recorded = testing::read_file(pid_file());
    // A positive number is required before adoption because kill(2) takes 0 for the caller's own
    // process group. Text that does not start with a number makes std::stoi throw, which fails the
    // test.
    const pid_t pid = recorded.empty() ? 0 : std::stoi(recorded);
    if (pid > 0) guard_.adopt(pid);
    return pid;
  }

  testing::TestApp app_;
  testing::StandInTools tools_;
  testing::ServiceGuard guard_;
};

TEST_F(ServiceControlTest, InstallWritesThePropertyListAndLoadsTheJob) {
  testing::LogCapture log;
  EXPECT_EQ(call("install_service"), "null");
  const fs::path log_file = root() / "cache" / "tarnwick" / "tarnwickd.log";
  // The expected KeepAlive is true because no control file has been written in this home, and a
  // missing one reads as true.
  EXPECT_EQ(testing::read_file(plist()), render_launchd_plist(kLaunchAgentLabel, TARNWICKD_PATH, true, log_file));
  EXPECT_EQ(launchctl_calls(), (std::vector<std::string>{
                                   "bootout gui/501 " + plist_arg(), "bootstrap gui/501 " + plist_arg(),
                                   "enable gui/501/com.tarnwick.daemon", "kickstart -k gui/501/com.tarnwick.daemon"}));
  // The line appears once because the command runs the steps without the logging wrapper that a
  // start or an auto-restart change goes through.
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::service_control"),
            std::vector<std::string>{"Command: install_service"});
}

// The list names the service's program and log: made for the user alone (under umask 022 too),
// and replaced rather than written through a link planted at its path.
TEST_F(ServiceControlTest, ThePropertyListIsTheUsersAloneAndReplacedNotFollowed) {
  // With this mask, directories and files created with the usual modes would be 0755 (0777 without
  // 022) and 0644 (0666 without 022). The modes expected below therefore cannot come from the
  // mask.
  const mode_t saved_umask = ::umask(022);
  const auto mode_of = [](const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; };
  EXPECT_EQ(call("install_service"), "null");
  EXPECT_EQ(mode_of(plist().parent_path()), static_cast<fs::perms>(0700));
  // The Library folder was missing too, so it is created as privately as the folder inside it.
  EXPECT_EQ(mode_of(plist().parent_path().parent_path()), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(plist()), static_cast<fs::perms>(0600));

  const std::string written = testing::read_file(plist());
  fs::remove(plist());
  std::ofstream(root() / "elsewhere") << "kept";
  fs::create_symlink(root() / "elsewhere", plist());
  EXPECT_EQ(call("install_service"), "null");
  EXPECT_EQ(testing::read_file(root() / "elsewhere"), "kept");
  EXPECT_FALSE(fs::is_symlink(plist()));
  EXPECT_EQ(testing::read_file(plist()), written);
  EXPECT_EQ(mode_of(plist()), static_cast<fs::perms>(0600));
  ::umask(saved_umask);
}

TEST_F(ServiceControlTest, ABootstrapOfALoadedJobCountsAsDoneAndOtherFailuresAreReported) {
  for (const char* text : {"Bootstrap failed: 5: Input/output error", "INPUT/OUTPUT ERROR"}) {
    // The script records its arguments, then fails for "bootstrap" alone. The two spellings show
    // that the error text is compared without regard to case.
    tools_.add("launchctl", "echo \"$*\" >> '" + tools_.calls_file("launchctl").string() +
                                "'\n[ \"$1\" = bootstrap ] && { echo '" + text + "' >&2; exit 5; }\nexit 0");
    forget_calls();
    EXPECT_EQ(call("install_service"), "null") << text;
    // The steps return as soon as the failure is accepted, so neither "enable" nor "kickstart"
    // follows.
    EXPECT_EQ(launchctl_calls(),
              (std::vector<std::string>{"bootout gui/501 " + plist_arg(), "bootstrap gui/501 " + plist_arg()}));
  }
  tools_.add("launchctl",
             "[ \"$1\" = bootstrap ] && { echo 'Bootstrap failed: 119: Service is disabled' >&2; exit 119; }\nexit 0");
  EXPECT_EQ(call("install_service"), "命令执行失败: launchctl [\"bootstrap\", \"gui/501\", \"" + plist_arg() +
                                         "\"]: Bootstrap failed: 119: Service is disabled");
  EXPECT_TRUE(fs::exists(plist()));  // not rolled back
}

TEST_F(ServiceControlTest, InstallStopsAtTheFirstFailedLookup) {
  app_.home().set("TARNWICKD_BIN", root() / "missing");
  app_.home().set("PATH", tools_.dir());  // no tarnwickd anywhere on the way
  EXPECT_EQ(call("install_service"), "未找到 tarnwickd 可执行文件；可通过环境变量 TARNWICKD_BIN 指定路径");
  app_.home().set("TARNWICKD_BIN", TARNWICKD_PATH);
  // The executable is found again, but the user id for the domain is not. This script prints
  // nothing, so the expected error ends right after its colon.
  tools_.add("id", "exit 1");
  EXPECT_EQ(call("install_service"), "执行 id -u 失败: ");
  EXPECT_TRUE(fs::exists(plist()));  // written before the domain was looked up
  EXPECT_TRUE(launchctl_calls().empty());
  // The LaunchAgents folder's place taken by a file.
  fs::remove_all(plist().parent_path());
  std::ofstream(plist().parent_path()) << "";
  // The id script still fails here, yet the folder's error is the one reported, because the folder
  // is made before the domain is looked up.
  EXPECT_EQ(call("install_service").rfind("创建 LaunchAgents 目录失败: ", 0), 0u);
}

TEST_F(ServiceControlTest, UninstallRunsDisableAndBootoutAndDeletesThePropertyList) {
  ASSERT_EQ(call("install_service"), "null");
  forget_calls();
  EXPECT_EQ(call("uninstall_service"), "null");
  EXPECT_FALSE(fs::exists(plist()));
  const std::vector<std::string> expected = {"disable gui/501/com.tarnwick.daemon", "bootout gui/501 " + plist_arg()};
  EXPECT_EQ(launchctl_calls(), expected);
  // Already gone: the same calls, and still null, even when launchctl fails.
  forget_calls();
  // Both launchctl results are ignored by the removal, and a property list that is already missing
  // ends it with success.
  tools_.add_recording("launchctl", 3, "", "Boot-out failed: 3: No such process");
  EXPECT_EQ(call("uninstall_service"), "null");
  EXPECT_EQ(launchctl_calls(), expected);
}

TEST_F(ServiceControlTest, StartWhileRunningAndStopWithoutServiceReturnAtOnce) {
  {
    // The server answers on the socket but writes no PID file. That is enough to count as running,
    // and it is also why the installation below leaves it alone: its stop step finds no recorded
    // process.
    testing::ServerRunner server(std::make_shared<testing::ListHandler>(), ipc::get_socket_path());
    ASSERT_TRUE(server.start());
    ASSERT_EQ(call("install_service"), "null");
    forget_calls();
    // The status is checked before the launch agent, so an installed agent is not reloaded for a
    // service that already runs.
    EXPECT_EQ(call("start_daemon"), "null");
    EXPECT_TRUE(launchctl_calls().empty());
    EXPECT_FALSE(fs::exists(pid_file()));  // nothing was started
  }
  // With the property list gone, the stop takes the direct path. It finds no PID file and returns
  // before any wait.
  ASSERT_EQ(call("uninstall_service"), "null");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("stop_daemon"), "null");
  // The bound lies below the five seconds of kStateWait, so a stop that ran through its wait would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(ServiceControlTest, WithoutTheAgentStartRunsTheServiceDirectlyAndStopEndsItByPid) {
  EXPECT_EQ(call("start_daemon"), "null");
  const pid_t pid = adopt_recorded_service();
  ASSERT_GT(pid, 0);
  // Running from its PID file on; answering once its socket is up.
  Json status;
  // The start can return before the socket answers, since the PID file alone makes the service
  // count as running. Polling covers that gap, and the deadline keeps a service that never answers
  // from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + testing::patient(std::chrono::seconds(15));
  do {
    status = Json::parse(call("get_daemon_status"));
  } while (status["ipc_connected"] != true && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["pid"], pid);
  EXPECT_EQ(status["ipc_connected"], true);
  EXPECT_TRUE(launchctl_calls().empty());

  EXPECT_EQ(call("stop_daemon"), "null");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(testing::ends_within(pid, std::chrono::seconds(5)));
  EXPECT_EQ(Json::parse(call("get_daemon_status"))["running"], false);
}

TEST_F(ServiceControlTest, AnAgentThatDoesNothingFallsBackToTheDirectStartAndTheStopByPid) {
  ASSERT_EQ(call("install_service"), "null");  // launchctl here accepts every call and runs nothing
  testing::LogCapture log;
  // The installation steps succeed, but no service appears, so this call first uses up the five
  // seconds of kStateWait and only then starts the executable directly.
  EXPECT_EQ(call("start_daemon"), "null");
  const pid_t pid = adopt_recorded_service();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(log.messages(core::log::Level::Warn, "velmora::commands::service_control"),
            std::vector<std::string>{"Starting through launchctl failed, starting tarnwickd directly: "
                                     "等待守护进程状态变化超时"});
  // "stop" is accepted but ends nothing: after the wait the PID file's process is ended.
  EXPECT_EQ(call("stop_daemon"), "null");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(testing::ends_within(pid, std::chrono::seconds(5)));
  const std::vector<std::string> calls = launchctl_calls();
  // The list also holds four calls from each of the two installations, so the test looks only for
  // the presence of the stop.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "stop gui/501/com.tarnwick.daemon"), calls.end());
}

TEST_F(ServiceControlTest, StopByPidWaitsWithoutForcing) {
  // A recorded service that ignores SIGTERM outlives the wait and keeps its PID file.
  auto helper = testing::start_helper_as(root() / "tarnwickd", "ignore-term");
  ASSERT_TRUE(helper);
  fs::create_directories(pid_file().parent_path());
  std::ofstream(pid_file()) << helper->child.pid();
  // SIGKILL is reserved for a SIGTERM that could not be sent. This one is sent and ignored, so the
  // stop ends with the timeout and leaves the PID file in place for a later attempt.
  EXPECT_EQ(call("stop_daemon"), "等待守护进程状态变化超时");
  EXPECT_TRUE(fs::exists(pid_file()));
  EXPECT_TRUE(testing::is_running(helper->child.pid()));  // no SIGKILL followed
}

TEST_F(ServiceControlTest, AFailedDirectStartAnswersTheServicesOwnReason) {
  const fs::path settings = root() / "settings" / "config.toml";
  fs::create_directories(settings.parent_path());
  // The table header is never closed, so the service cannot parse its settings and gives up during
  // its start.
  std::ofstream(settings) << "[scan\n";
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = call("start_daemon");
  EXPECT_EQ(answer.rfind("启动 tarnwickd 失败: Error: config error: failed to parse config: ", 0), 0u) << answer;
  // Said as soon as the service gave up, not after the state wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStateWait);
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(ServiceControlTest, AReusedPidIsNeitherStoppedNorTakenForTheService) {
  // The service was killed and its id now belongs to the user's own program.
  auto sleeper = core::subprocess::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  fs::create_directories(pid_file().parent_path());
  std::ofstream(pid_file()) << sleeper->pid();
  // The recorded process is not the service, so no signal is sent. The wait finds the file stale
  // and counts the service as down, and the file is then removed because it still records the same
  // id.
  EXPECT_EQ(call("stop_daemon"), "null");
  EXPECT_TRUE(testing::is_running(sleeper->pid()));
  EXPECT_FALSE(fs::exists(pid_file()));

  // The stale file is put back to show that a start does not take it for a running service: the
  // new service records its own id over it.
  std::ofstream(pid_file()) << sleeper->pid();
  EXPECT_EQ(call("start_daemon"), "null");
  const pid_t pid = adopt_recorded_service();
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, sleeper->pid());
  EXPECT_EQ(Json::parse(call("get_daemon_status"))["pid"], pid);
  EXPECT_EQ(call("stop_daemon"), "null");
  EXPECT_TRUE(testing::ends_within(pid, std::chrono::seconds(5)));
  // The second stop acts on the id recorded by the new service, so the unrelated program survives
  // both stops.
  EXPECT_TRUE(testing::is_running(sleeper->pid()));
}

TEST_F(ServiceControlTest, AFailedLaunchctlStopFallsBackToThePid) {
  ASSERT_EQ(call("install_service"), "null");
  // Only "stop" fails, so the installed agent's path is taken and its error is kept while the PID
  // file is tried.
  tools_.add("launchctl", "[ \"$1\" = stop ] && { echo 'Could not find service' >&2; exit 113; }\nexit 0");
  EXPECT_EQ(call("stop_daemon"), "null");  // no PID file: nothing to stop
  // A directory at the PID file's path exists but cannot be read as a file, which is an error and
  // not the same as having no PID file.
  fs::create_directories(pid_file());      // unreadable PID file: both ways fail
  const std::string pid_error = "读取 PID 文件失败: Failed to read PID file: \"" + pid_file().string() + "\"";
  // The PID error is quoted as a whole inside Err(...), so the quotation marks around its path
  // appear escaped. The launchctl error is inserted as it stands.
  EXPECT_EQ(call("stop_daemon"),
            "launchctl stop 失败且 PID 方式停止也失败: launchctl_err=命令执行失败: launchctl [\"stop\", "
            "\"gui/501/com.tarnwick.daemon\"]: Could not find service, pid_err=Err(\"读取 PID 文件失败: Failed to read "
            "PID file: \\\"" +
                pid_file().string() + "\\\"\")");
  // The start fails while working out the status, before it tries the agent or the executable, and
  // passes that error on unchanged.
  EXPECT_EQ(call("start_daemon"), pid_error);
}

TEST_F(ServiceControlTest, AutoRestartIsRecordedAndReloadsOnlyARunningInstalledService) {
  const fs::path control = root() / "cache" / "tarnwick" / "daemon-control.json";
  EXPECT_EQ(call("set_auto_restart", {{"enabled", false}}), "null");
  EXPECT_EQ(testing::read_file(control), "{\n  \"auto_restart\": false\n}");
  EXPECT_TRUE(launchctl_calls().empty());  // not installed

  ASSERT_EQ(call("install_service"), "null");
  // The installation reads the choice recorded above, although the service was not installed when
  // it was made.
  EXPECT_NE(testing::read_file(plist()).find("<key>KeepAlive</key>\n    <false/>"), std::string::npos);
  forget_calls();
  EXPECT_EQ(call("set_auto_restart", {{"enabled", true}}), "null");  // installed, not running
  EXPECT_TRUE(launchctl_calls().empty());
  // The property list keeps the old value although the control file now says true; the next
  // installation brings them together.
  EXPECT_NE(testing::read_file(plist()).find("<key>KeepAlive</key>\n    <false/>"), std::string::npos);

  // A listening server makes the status report a running service, the one condition still lacking
  // for a reload.
  testing::ServerRunner server(std::make_shared<testing::ListHandler>(), ipc::get_socket_path());
  ASSERT_TRUE(server.start());
  testing::LogCapture log;
  EXPECT_EQ(call("set_auto_restart", {{"enabled", true}}), "null");
  EXPECT_NE(testing::read_file(plist()).find("<key>KeepAlive</key>\n    <true/>"), std::string::npos);
  // The four calls are "bootout", "bootstrap", "enable" and "kickstart". The stop step between the
  // first two adds none, as it works through the PID file and not through launchctl.
  EXPECT_EQ(launchctl_calls().size(), 4u);
  // The first line belongs to the command itself, the second to the logging wrapper around the
  // installation steps.
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::service_control"),
            (std::vector<std::string>{"Command: set_auto_restart true", "Command: install_service"}));
}

}  // namespace
}  // namespace tarnwick::desktop::commands
