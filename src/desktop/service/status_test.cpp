/*
 * Checks how the daemon status is put together from the PID file, a socket probe, the launch
 * agent's file and the control file. The tests plant what they need under a temporary home, then
 * call the status or the wait and compare the record, the error text or the log. Spawned processes
 * and local servers play the service. What a call leaves on disk is tested as well, since reading
 * the status may delete the PID file.
 */
#include "desktop/service/status.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/system/subprocess.h"
#include "ipc/socket_path.h"
#include "testing/child.h"
#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/ipc_server.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/sockets.h"

namespace tarnwick::desktop::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so each starts with its own `home_` and a PID
// file or socket from one test is not seen by the next.
class DaemonStatusTest : public ::testing::Test {
 protected:
  fs::path pid_file() const { return home_.root() / "cache" / "tarnwick" / "tarnwickd.pid"; }
  // Writes the text as it is, so a test can record ids that no process could have. The stream is a
  // temporary: it is flushed and closed at the end of the statement, before the status reads the
  // file.
  void write_pid(const std::string& text) const {
    fs::create_directories(pid_file().parent_path());
    std::ofstream(pid_file()) << text;
  }
  // The id of a process that has ended and been reaped.
  static pid_t ended_pid() {
    // Waiting reaps the child. Until then a zombie would still hold the id and a lookup could find
    // it. A failed spawn gives 0, which the caller must rule out.
    auto child = core::subprocess::Child::spawn("true", {});
    if (!child) return 0;
    const pid_t pid = child->pid();
    child->wait();
    return pid;
  }
  static DaemonStatus status() {
    auto computed = compute_daemon_status();
    // EXPECT, since ASSERT can't be used in a function that returns a value. After a failure the
    // default record is returned and the test goes on.
    EXPECT_TRUE(computed) << computed.error();
    return computed ? *computed : DaemonStatus{};
  }

  testing::TempHome home_;
};

TEST_F(DaemonStatusTest, NoServiceAnswersTheFullRecord) {
  testing::TestApp app;
  testing::LogCapture log;
  auto reply = app.call("get_daemon_status");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body,
            R"({"running":false,"pid":null,"uptime_secs":0,"memory_bytes":0,"ipc_connected":false,"message_count":0,)"
            R"("service_installed":false,"auto_start":false,"auto_restart":true,"service_failing":false})");
  // Exactly one line: the router writes it, and the command reads the status without going through
  // `compute_daemon_status`, which would log it a second time.
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::service_status"),
            std::vector<std::string>{"Command: get_daemon_status"});
}

TEST_F(DaemonStatusTest, AStalePidFileIsRemovedOnlyWhileNothingAnswers) {
  const pid_t gone = ended_pid();
  ASSERT_GT(gone, 0);
  write_pid(std::to_string(gone));
  {
    testing::ServerRunner server(std::make_shared<testing::ListHandler>(), ipc::get_socket_path());
    ASSERT_TRUE(server.start());
    // The recorded process is gone but the socket answers: `running` comes from the probe alone,
    // `pid` stays empty because the id names no service, and the file is kept.
    const DaemonStatus answered = status();
    EXPECT_TRUE(answered.running);
    EXPECT_TRUE(answered.ipc_connected);
    EXPECT_EQ(answered.pid, std::nullopt);
    EXPECT_TRUE(fs::exists(pid_file()));
  }
  // The server went out of scope above, so neither the process nor the socket speaks for a service
  // now, and the same file is deleted.
  const DaemonStatus silent = status();
  EXPECT_FALSE(silent.running);
  EXPECT_EQ(silent.pid, std::nullopt);
  EXPECT_FALSE(fs::exists(pid_file()));

  // Ids that name no single process are stale too, never probed as a group.
  for (const char* text : {"0", "4294967295", "2147483648"}) {
    // Read as a signed 32-bit id, 4294967295 becomes -1 and 2147483648 becomes -2147483648. To
    // kill(), 0 means the caller's own process group and -1 every process it may signal, so a
    // plain liveness check could take these for running.
    write_pid(text);
    const DaemonStatus odd = status();
    EXPECT_FALSE(odd.running) << text;
    EXPECT_EQ(odd.pid, std::nullopt) << text;
    EXPECT_FALSE(fs::exists(pid_file())) << text;
  }
  // This test's own process is alive and belongs to the user, but it is not a tarnwickd.
  write_pid(std::to_string(::getpid()));
  EXPECT_FALSE(status().running);
}

TEST_F(DaemonStatusTest, APeerThatRefusesOrIsSilentIsNotConnected) {
  {
    testing::ServerRunner server(std::make_shared<testing::RefusingHandler>(), ipc::get_socket_path());
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(status().ipc_connected);
    EXPECT_FALSE(status().running);
  }
  // The kernel completes connections to a listening socket up to its backlog, though nobody
  // accepts them here. The probe therefore connects and gets no answer, and only its time limit
  // ends it.
  const int silent = testing::bound_socket(ipc::get_socket_path());
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(status().ipc_connected);
  // Far above the probe's 300 ms, so a slow machine passes while a probe that waits for ever does
  // not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(silent);
}

TEST_F(DaemonStatusTest, ARecordedServiceRunsWithItsFigures) {
  // The helper runs from a path ending in `tarnwickd`, so the lookup takes it for the service. No
  // socket answers, so `running` rests on the process alone, and the second lookup must find it
  // again for the file to be kept.
  auto helper = testing::start_helper_as(home_.root() / "tarnwickd", "ignore-term");
  ASSERT_TRUE(helper);
  write_pid(std::to_string(helper->child.pid()) + "\n");
  const DaemonStatus alive = status();
  EXPECT_TRUE(alive.running);
  EXPECT_EQ(alive.pid, static_cast<std::uint32_t>(helper->child.pid()));
  EXPECT_GT(alive.memory_bytes, 0u);
  EXPECT_FALSE(alive.ipc_connected);
  EXPECT_TRUE(fs::exists(pid_file()));
}

TEST_F(DaemonStatusTest, ALiveProcessThatIsNoServiceMakesTheFileStale) {
  // The dead service's id reused by the user's own program, and init (another user's process
  // for an unprivileged test): not running, no figures, and the file is gone.
  auto sleeper = core::subprocess::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  for (const pid_t pid : {sleeper->pid(), pid_t{1}}) {
    write_pid(std::to_string(pid));
    const DaemonStatus stale = status();
    EXPECT_FALSE(stale.running) << pid;
    EXPECT_EQ(stale.pid, std::nullopt) << pid;
    EXPECT_EQ(stale.memory_bytes, 0u) << pid;
    EXPECT_EQ(stale.uptime_secs, 0u) << pid;
    EXPECT_FALSE(fs::exists(pid_file())) << pid;
  }
  // Only the file is dropped; the process that took over the id must be left running.
  EXPECT_TRUE(testing::is_running(sleeper->pid()));
}

TEST_F(DaemonStatusTest, InstalledAndAutoRestartComeFromTheirFiles) {
  const fs::path plist = home_.root() / "home" / "Library" / "LaunchAgents" / "com.tarnwick.daemon.plist";
  fs::create_directories(plist.parent_path());
  std::ofstream(plist) << "";
  DaemonStatus s = status();
  EXPECT_TRUE(s.service_installed);
  EXPECT_TRUE(s.auto_start);
  EXPECT_TRUE(s.auto_restart);
  // The control file is read on every status call, so the change shows in the next one.
  std::ofstream(home_.root() / "cache" / "tarnwick" / "daemon-control.json") << R"({"auto_restart": false})";
  EXPECT_FALSE(status().auto_restart);
}

TEST_F(DaemonStatusTest, AnUnreadablePidFileIsAnError) {
  // A directory in the file's place makes the read fail, which is not the same as a missing file.
  fs::create_directories(pid_file());
  const std::string expected = "读取 PID 文件失败: Failed to read PID file: \"" + pid_file().string() + "\"";
  auto computed = compute_daemon_status();
  ASSERT_FALSE(computed);
  EXPECT_EQ(computed.error(), expected);
  // The wait passes the error on at its first poll. It must not take a failed status for "not
  // running", though that is the state wanted here.
  EXPECT_EQ(wait_for_daemon_state(false, std::chrono::seconds(1)).error(), expected);
}

// Opened to be read, a FIFO would wait for a writer and the status would never answer.
TEST_F(DaemonStatusTest, AFifoInThePlaceOfThePidOrControlFileHoldsNothing) {
  fs::create_directories(pid_file().parent_path());
  // The control file's FIFO comes first: with one in the PID file's place the status fails before
  // it reads the control file.
  ASSERT_EQ(::mkfifo((pid_file().parent_path() / "daemon-control.json").c_str(), 0600), 0);
  EXPECT_TRUE(status().auto_restart);  // unreadable: the default
  ASSERT_EQ(::mkfifo(pid_file().c_str(), 0600), 0);
  const std::string expected = "读取 PID 文件失败: PID file \"" + pid_file().string() + "\" is not a regular file";
  auto computed = compute_daemon_status();
  ASSERT_FALSE(computed);
  EXPECT_EQ(computed.error(), expected);
  EXPECT_EQ(wait_for_daemon_state(true, std::chrono::seconds(1)).error(), expected);
}

TEST_F(DaemonStatusTest, TheRealServiceIsConnectedWithItsPid) {
  home_.unset(core::log::kFilterVariable);
  auto service = core::subprocess::Child::spawn(TARNWICKD_PATH, {});
  ASSERT_TRUE(service);
  const auto deadline = std::chrono::steady_clock::now() + testing::patient(std::chrono::seconds(15));
  DaemonStatus s;
  while (std::chrono::steady_clock::now() < deadline) {
    s = status();
    // Both are awaited because `running` turns true as soon as either the process or the socket is
    // found.
    if (s.ipc_connected && s.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.ipc_connected);
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(service->pid()));
  EXPECT_GT(s.memory_bytes, 0u);
  service->signal(SIGTERM);
  // An exit code of 0 shows that the service handled SIGTERM and ended by itself; death by the
  // signal would not count as that.
  EXPECT_EQ(service->wait(testing::patient(std::chrono::seconds(15))).status.code, 0);
  EXPECT_FALSE(status().running);
}

TEST_F(DaemonStatusTest, WaitingPollsUntilTheStateOrTheTime) {
  testing::LogCapture log;
  EXPECT_TRUE(wait_for_daemon_state(false, std::chrono::seconds(5)));
  // The state is already the wanted one, so a single poll, and a single log line, is enough.
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::service_status").size(), 1u);
  log.clear();
  // With a 200 ms gap the polls fall at about 0, 200, 400 and 600 ms, and the last is the first to
  // find the time used up. Only two are required, as polls may be slow.
  auto waited = wait_for_daemon_state(true, std::chrono::milliseconds(500));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "等待守护进程状态变化超时");
  EXPECT_GE(log.messages(core::log::Level::Debug, "velmora::commands::service_status").size(), 2u);
  // The state reached while waiting ends the wait.
  testing::ServerRunner server(std::make_shared<testing::ListHandler>(), ipc::get_socket_path());
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.start());
  });
  // EXPECT lets the test reach the join; returning with the thread still joinable would terminate
  // the program.
  EXPECT_TRUE(wait_for_daemon_state(true, std::chrono::seconds(10)));
  later.join();
}

}  // namespace
}  // namespace tarnwick::desktop::commands
