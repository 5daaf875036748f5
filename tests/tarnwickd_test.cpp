// The service as its users meet it: the real tarnwickd started in a temporary home with a
// one-second refresh, its PID and log files, its socket, and what a port opened or closed by
// a child of this test brings about.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/history/sqlite.h"
#include "core/ports/scanner.h"
#include "service_fixture.h"
#include "testing/concurrently.h"
#include "testing/processes.h"
#include "testing/stand_in.h"

namespace tarnwick::service_test {
namespace {

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The detached processes that `log` says started, in its order.
std::vector<pid_t> daemonized(const std::string& log) {
  const std::regex line(R"(Daemonized successfully, PID: (\d+))");
  std::vector<pid_t> pids;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    pids.push_back(std::stoi((*it)[1]));
  }
  return pids;
}

TEST_F(TarnwickdTest, ForegroundServiceWritesItsFilesAndStopsCleanlyOnSigterm) {
  Child service = start();
  EXPECT_EQ(read_file(pid_file()), std::to_string(service.pid()));
  // Only the owner may read the service's files and use the socket.
  EXPECT_EQ(mode_of(pid_file()), 0600);
  EXPECT_EQ(mode_of(log_file()), 0600);
  EXPECT_EQ(mode_of(socket()), 0600);

  Connection client(socket());
  const json listed = client.call(request("list"));
  EXPECT_TRUE(listed["result"]["ports"].is_array()) << listed.dump();

  ASSERT_TRUE(service.signal(SIGTERM));
  const auto ended = service.wait(patient(kPatience));
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text, "");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists(socket()));

  const std::regex line_format(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_]+(::[a-z_]+)*: .*)");
  const std::vector<std::string> lines = lines_of(log_text());
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, line_format)) << line;
    messages.push_back(line.substr(line.find_first_not_of(' ', 27)));
  }
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), "INFO tarnwickd: tarnwickd starting...");
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "INFO tarnwick_daemon::service: Webhook service loaded webhooks=0"),
      messages.end());
  // The last lines of a clean stop, in this order; the socket server's own may come between.
  const std::vector<std::string> last{"INFO tarnwick_daemon::signal: Received SIGTERM",
                                      "INFO tarnwick_daemon::service: Received shutdown signal",
                                      "INFO tarnwick_daemon::service: Shutting down daemon service...",
                                      "INFO tarnwick_daemon::service: Daemon service stopped",
                                      "INFO tarnwickd: tarnwickd stopped",
                                      "INFO tarnwick_daemon::pid: PID file removed: " + quoted(pid_file())};
  std::vector<std::string> tail;
  for (const std::string& m : messages) {
    if (m.find("tarnwick_ipc::server") == std::string::npos && (!tail.empty() || m == last.front())) tail.push_back(m);
  }
  EXPECT_EQ(tail, last);
}

TEST_F(TarnwickdTest, SecondStartIsRefusedAndTheFirstKeepsItsPidFile) {
  Child first = start();
  Child second = spawn();
  const auto refused = second.wait(patient(kPatience));
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.stderr_text, "Error: Daemon already running with PID " + std::to_string(first.pid()) +
                                     ". PID file: " + quoted(pid_file()) + "\n");
  EXPECT_EQ(read_file(pid_file()), std::to_string(first.pid()));
  Connection client(socket());
  EXPECT_TRUE(client.call(request("list")).contains("result"));

  // SIGINT stops like SIGTERM.
  ASSERT_TRUE(first.signal(SIGINT));
  EXPECT_EQ(first.wait(patient(kPatience)).status.code, 0);
  EXPECT_TRUE(log_has("Received SIGINT"));
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(TarnwickdTest, StaleOrInvalidPidFileIsReplaced) {
  auto gone = Child::spawn("true", {});
  ASSERT_TRUE(gone);
  const pid_t dead = gone->pid();
  gone->wait();
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::to_string(dead), "Stale PID file found (PID " + std::to_string(dead) + " not running), removing"},
      {"garbage", "Invalid PID content in file: " + quoted(pid_file())},
      {"", "Invalid/empty PID file found, removing: " + quoted(pid_file())},
      {" \n", "Invalid/empty PID file found, removing: " + quoted(pid_file())},
  };
  for (const auto& [content, warning] : cases) {
    fs::create_directories(pid_file().parent_path());
    std::ofstream(pid_file()) << content;
    fs::remove(log_file());
    Child service = start();
    EXPECT_EQ(read_file(pid_file()), std::to_string(service.pid())) << content;
    EXPECT_TRUE(log_has(" WARN tarnwick_daemon::pid: " + warning)) << log_text();
    EXPECT_TRUE(log_has("PID file created at " + quoted(pid_file()) + " with PID " + std::to_string(service.pid())));
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
  }
}

TEST_F(TarnwickdTest, APidFileNamingAProcessThatIsNoServiceIsStale) {
  // After a crash the recorded id may belong to the user's own program, or to a process of
  // another user (init, for an unprivileged test): the service starts in both modes, and the
  // process is left alone. It sleeps until the test ends, however long the starts take.
  auto sleeper = Child::spawn("sleep", {"infinity"});
  ASSERT_TRUE(sleeper);
  std::error_code unreadable;
  const fs::path sleeper_exe = fs::read_symlink("/proc/" + std::to_string(sleeper->pid()) + "/exe", unreadable);
  ASSERT_FALSE(unreadable) << unreadable.message();
  for (const pid_t recorded : {sleeper->pid(), pid_t{1}}) {
    for (const bool detach : {false, true}) {
      fs::create_directories(pid_file().parent_path());
      std::ofstream(pid_file()) << recorded;
      fs::remove(log_file());
      Child starter = spawn(detach ? std::vector<std::string>{"--daemon"} : std::vector<std::string>{});
      if (detach) {
        EXPECT_EQ(starter.wait(patient(kPatience)).status.code, 0);
      }
      pid_t service = starter.pid();
      ASSERT_TRUE(eventually([&] {
        service = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
        return service != recorded && service > 0;
      })) << log_text();
      if (detach) detached_.push_back(service);
      // The line says what the id names instead of calling it not running.
      const std::string stale = " WARN tarnwick_daemon::pid: Stale PID file found (PID " + std::to_string(recorded);
      if (recorded == sleeper->pid()) {
        EXPECT_TRUE(log_has(stale + " runs " + quoted(sleeper_exe) + ", not tarnwickd), removing")) << log_text();
      } else {
        EXPECT_TRUE(log_has(stale + (::getuid() == 0 ? " runs " : " is a process of another user), removing")))
            << log_text();
      }
      EXPECT_FALSE(log_has("not running")) << log_text();
      // Signalled once it handles signals, so that it stops cleanly.
      EXPECT_TRUE(eventually([&] { return log_has("Initial port snapshot captured"); })) << log_text();
      ::kill(service, SIGTERM);
      EXPECT_TRUE(eventually([&] { return !fs::exists(pid_file()); })) << log_text();
      if (!detach) {
        EXPECT_EQ(starter.wait(patient(kPatience)).status.code, 0);
      }
      if (detach && testing::ends_within(service, kPatience)) detached_.pop_back();
    }
  }
  EXPECT_TRUE(testing::is_running(sleeper->pid()));
}

TEST_F(TarnwickdTest, DaemonFlagDetachesAtOnce) {
  Child starter = spawn({"--daemon"});
  const auto started = starter.wait(patient(kPatience));
  EXPECT_EQ(started.status.code, 0) << started.stderr_text;
  EXPECT_EQ(started.stderr_text, "");
  // The starter ends once the service is ready: its PID file names it, and it answers on its
  // socket already.
  const pid_t detached = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
  ASSERT_GT(detached, 0) << log_text();
  detached_.push_back(detached);
  EXPECT_NE(detached, starter.pid());
  EXPECT_EQ(::kill(detached, 0), 0);
  Connection client(socket());
  ASSERT_TRUE(client.connected()) << log_text();
  EXPECT_TRUE(client.call(request("list")).contains("result"));
  EXPECT_TRUE(log_has("Daemonized successfully, PID: " + std::to_string(detached)));
  EXPECT_TRUE(log_has("Daemon service initialized, PID: " + std::to_string(detached)));
  // The user's alone, whatever the file-creation mask.
  EXPECT_EQ(mode_of(pid_file()), 0600);
  EXPECT_EQ(mode_of(log_file()), 0600);

  ::kill(detached, SIGTERM);
  const bool stopped = eventually([&] { return !fs::exists(pid_file()) && log_has("tarnwickd stopped"); });
  EXPECT_TRUE(stopped) << log_text();
  // Once it has stopped its id may soon belong to another process, which teardown must not kill.
  if (stopped) detached_.clear();
}

// Another program holds the history database exclusively while the service starts: it answers
// at once, and writes its history once the database is free.
TEST_F(TarnwickdTest, ALockedDatabaseHoldsUpNeitherTheStartNorTheSocket) {
  own_network();
  auto path = core::DbConfig{}.db_path();
  ASSERT_TRUE(path) << path.error().to_string();
  ASSERT_TRUE(core::Database::open(core::DbConfig{}));
  auto opened = core::sqlite::Connection::open(path->string());
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::optional<core::sqlite::Connection> other(std::move(*opened));
  // Held in exclusive locking mode, so that even reading it must wait.
  ASSERT_TRUE(other->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"));

  const auto started = spawn({"--daemon"}).wait(patient(kPatience));
  // Ready before its first open of the database gave up on the lock, which takes a busy wait.
  const bool open_failed_before_ready = log_has("Failed to open history database");
  EXPECT_EQ(started.status.code, 0) << started.stderr_text;
  const pid_t service = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
  ASSERT_GT(service, 0) << log_text();
  detached_.push_back(service);
  EXPECT_FALSE(open_failed_before_ready) << log_text();
  Connection client(socket());
  EXPECT_TRUE(client.call(request("list"))["result"]["ports"].is_array()) << log_text();
  EXPECT_TRUE(eventually([&] { return log_has("Initial port snapshot captured"); })) << log_text();

  other.reset();  // the transaction ends with the connection
  ASSERT_TRUE(history_taken_up()) << log_text();
  auto listener = open_port();
  ASSERT_TRUE(listener);
  const auto pid = static_cast<std::uint32_t>(listener->child.pid());
  EXPECT_TRUE(eventually([&] { return history_has(listener->port, "opened", pid); })) << log_text();

  ::kill(service, SIGTERM);
  const bool stopped = eventually([&] { return !fs::exists(pid_file()) && log_has("tarnwickd stopped"); });
  EXPECT_TRUE(stopped) << log_text();
  if (stopped && testing::ends_within(service, kPatience)) detached_.clear();
}

// A stand-in lsof that hangs as the real one does on an unreachable network mount: in a child of
// its own (the real one forks one for its stat and readlink calls), which it waits for. Each run
// adds its own id and its child's to `started`, one line.
void add_hanging_lsof(const testing::StandInTools& tools, const fs::path& started) {
  tools.add("lsof", "sleep 120 &\necho $$ $! >> '" + started.string() + "'\nwait");
}

// The processes that the runs of `add_hanging_lsof` recorded.
std::vector<pid_t> recorded_processes(const fs::path& started) {
  std::vector<pid_t> pids;
  for (const std::string& line : lines_of(read_file(started))) {
    std::istringstream ids(line);
    for (pid_t pid = 0; ids >> pid;) pids.push_back(pid);
  }
  return pids;
}

// A hanging lsof does not hold up a stop: the service ends the tools of the scan under way, and
// what they started, instead of waiting out their bound.
TEST_F(TarnwickdTest, AStopEndsTheToolsOfAScanUnderWay) {
  testing::StandInTools tools(home_);
  const fs::path started = home_.root() / "lsof-started";
  add_hanging_lsof(tools, started);
  // With the cache off every refresh runs the tools; otherwise the tables and /proc serve.
  write_settings("cache_enabled = false\n");
  Child service = spawn();
  ASSERT_TRUE(eventually([&] { return testing::connectable(socket()); })) << log_text();
  // Both runs of the first scan have begun.
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(started)).size() >= 2; })) << log_text();

  ASSERT_TRUE(service.signal(SIGTERM));
  // Long for a stop, and well before the tools' bound would end them.
  const auto ended = service.wait(core::kToolTimeout / 2);
  EXPECT_FALSE(ended.timed_out) << log_text();
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
  EXPECT_TRUE(log_has("Daemon service stopped")) << log_text();
  EXPECT_FALSE(log_has("Failed to refresh ports")) << log_text();
  for (const pid_t pid : recorded_processes(started)) {
    EXPECT_TRUE(testing::ends_within(pid, kPatience)) << "lsof's process " << pid;
  }
}

// A run past its bound is ended with what it started, in a full scan and in one port's.
TEST_F(TarnwickdTest, AToolPastItsBoundIsEndedWithWhatItStarted) {
  testing::StandInTools tools(home_);
  const fs::path started = home_.root() / "lsof-started";
  add_hanging_lsof(tools, started);
  constexpr std::chrono::milliseconds kBound{300};
  const struct {
    const char* name;
    std::function<bool()> scan_fails;
  } cases[] = {
      {"scan",
       [&] {
         return !core::Scanner(core::ScannerSettings{kBound, false, kBound}).scan();
       }},
      {"scan_port", [&] { return !core::scan_port(1, kBound); }},
  };
  for (const auto& c : cases) {
    fs::remove(started);
    EXPECT_TRUE(c.scan_fails()) << c.name;
    const std::vector<pid_t> pids = recorded_processes(started);
    EXPECT_FALSE(pids.empty()) << c.name;
    for (const pid_t pid : pids) {
      EXPECT_TRUE(testing::ends_within(pid, kPatience)) << c.name << ": lsof's process " << pid;
    }
  }
}

TEST_F(TarnwickdTest, DaemonFlagReportsAFailureAfterDetachingAndExitsNonZero) {
  // Failures of the detached service, after the fork: the starter says why and fails.
  Child running = start();
  const std::string unreadable = "Error: Failed to read PID file: " + quoted(pid_file()) + "\n\nCaused by:\n    ";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string report_prefix;
  };
  const std::vector<Case> cases{
      {"a folder in the PID file's place",
       [&] {
         running.signal(SIGTERM);
         EXPECT_EQ(running.wait(patient(kPatience)).status.code, 0);
         fs::create_directories(pid_file());
       },
       unreadable},
  };
  for (const Case& c : cases) {
    c.arrange();
    Child starter = spawn({"--daemon"});
    const auto refused = starter.wait(patient(kPatience));
    EXPECT_EQ(refused.status.code, 1) << c.name;
    EXPECT_EQ(refused.stderr_text.rfind(c.report_prefix, 0), 0u) << c.name << ": " << refused.stderr_text;
    // The same report is in the log, which the detached service wrote it to.
    EXPECT_TRUE(log_has(refused.stderr_text)) << c.name << ": " << log_text();
  }
}

// A runtime directory that the service's user cannot write (root's, as `su` without `-` leaves
// it): a detached start fails with the socket's path and the reason, and leaves no service and
// no PID file behind, every time; in the foreground the service goes on without its socket.
TEST_F(TarnwickdTest, ADetachedStartWhoseSocketCannotListenFailsAndLeavesNoService) {
  const fs::path unwritable = home_.root() / "others-run";
  fs::create_directories(unwritable);
  home_.set("XDG_RUNTIME_DIR", unwritable);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    give_home_to(kNobody, unwritable);
  } else {
    ASSERT_EQ(::chmod(unwritable.c_str(), 0500), 0);
  }
  const auto service = [&](const std::vector<std::string>& args) {
    return as_root ? spawn_as(kNobody, args) : spawn(args);
  };

  const std::string report =
      "Error: Cannot listen on the socket " + quoted(unwritable / "tarnwick.sock") + ": Permission denied\n";
  for (int start = 1; start <= 2; ++start) {
    const auto refused = service({"--daemon"}).wait(patient(kPatience));
    EXPECT_EQ(refused.status.code, 1) << "start " << start << ": " << log_text();
    EXPECT_EQ(refused.stderr_text, report) << "start " << start;
    EXPECT_FALSE(fs::exists(pid_file())) << "start " << start;
  }
  const std::vector<pid_t> detached = daemonized(log_text());
  for (const pid_t pid : detached) {
    if (!testing::ends_within(pid, kPatience)) {
      ADD_FAILURE() << "the detached service " << pid << " runs on";
      detached_.push_back(pid);
    }
  }
  EXPECT_EQ(detached.size(), 2u) << log_text();

  Child foreground = service({});
  EXPECT_TRUE(eventually([&] {
    return log_has("ERROR tarnwick_daemon::service: IPC server stopped unexpectedly: IO error: Permission denied") &&
           log_has("Initial port snapshot captured");
  })) << log_text();
  EXPECT_TRUE(testing::is_running(foreground.pid()));
  ASSERT_TRUE(foreground.signal(SIGTERM));
  EXPECT_EQ(foreground.wait(patient(kPatience)).status.code, 0);
}

// Asked to run in the background while it does, the service has what was asked for: the second
// start exits with 0 and leaves its refusal in the log; the first runs on with its PID file.
TEST_F(TarnwickdTest, ASecondDaemonStartWhileOneRunsIsNoFailure) {
  Child running = start();
  const auto second = spawn({"--daemon"}).wait(patient(kPatience));
  EXPECT_EQ(second.status.code, 0) << second.stderr_text;
  EXPECT_EQ(second.stderr_text, "");
  EXPECT_TRUE(log_has(" WARN tarnwickd: Daemon already running with PID " + std::to_string(running.pid()) +
                      ". PID file: " + quoted(pid_file()) + "\n"))
      << log_text();
  EXPECT_EQ(read_file(pid_file()), std::to_string(running.pid()));
  Connection client(socket());
  EXPECT_TRUE(client.call(request("list")).contains("result"));
  ASSERT_TRUE(running.signal(SIGTERM));
  EXPECT_EQ(running.wait(patient(kPatience)).status.code, 0);
}

// Five starts at once: each exits with 0 once a service answers, and exactly one service stays.
TEST_F(TarnwickdTest, ConcurrentDaemonStartsLeaveOneServiceAndNoFailure) {
  const auto starters =
      testing::concurrently(5, [&](std::size_t) { return spawn({"--daemon"}).wait(patient(kPatience)); });
  const pid_t service = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
  ASSERT_GT(service, 0) << log_text();
  detached_.push_back(service);
  for (const auto& started : starters) {
    EXPECT_EQ(started.status.code, 0) << started.stderr_text;
    EXPECT_EQ(started.stderr_text, "");
  }
  Connection client(socket());
  EXPECT_TRUE(client.call(request("list")).contains("result")) << log_text();
  // Every other detached process gave way to it.
  const std::vector<pid_t> detached = daemonized(log_text());
  for (const pid_t pid : detached) {
    if (pid != service) {
      EXPECT_TRUE(testing::ends_within(pid, kPatience)) << pid;
    }
  }
  EXPECT_EQ(detached.size(), 5u) << log_text();
  EXPECT_TRUE(testing::is_running(service));
  EXPECT_EQ(read_file(pid_file()), std::to_string(service));
}

// A FIFO in the PID file's place records no service: opened to be read, it would hold the start
// for ever. The service replaces it.
TEST_F(TarnwickdTest, AFifoInThePidFilesPlaceIsReplaced) {
  fs::create_directories(pid_file().parent_path());
  ASSERT_EQ(::mkfifo(pid_file().c_str(), 0600), 0);
  const auto started = spawn({"--daemon"}).wait(patient(kPatience));
  EXPECT_EQ(started.status.code, 0) << started.stderr_text;
  const pid_t service = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
  ASSERT_GT(service, 0) << log_text();
  detached_.push_back(service);
  EXPECT_TRUE(
      log_has(" WARN tarnwick_daemon::pid: PID file " + quoted(pid_file()) + " is not a regular file, replacing it"))
      << log_text();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pid_file())));
  ::kill(service, SIGTERM);
  const bool stopped = eventually([&] { return !fs::exists(pid_file()) && log_has("tarnwickd stopped"); });
  EXPECT_TRUE(stopped) << log_text();
  if (stopped) detached_.clear();
}

TEST_F(TarnwickdTest, OpenedAndClosedPortReachClientsHistoryAndWebhooks) {
  own_network();
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.opened", "port.closed"}));
  Child service = start();
  EXPECT_TRUE(log_has("Webhook service loaded webhooks=1"));
  ASSERT_TRUE(history_taken_up()) << log_text();
  Connection client(socket());
  ASSERT_EQ(client.call(request("subscribe", json{{"events", json::array()}}))["result"], json({{"success", true}}));

  auto listener = open_port();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port;
  const auto pid = static_cast<std::uint32_t>(listener->child.pid());
  const auto holds = [&](const json& params) { return params["port"] == port && params["pid"] == pid; };

  auto updated = client.wait_for("ports_updated", [&](const json& p) { return lists_port(p["ports"], port); });
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["params"]["count"], (*updated)["params"]["ports"].size());
  auto opened = client.wait_for("port_opened", holds);
  ASSERT_TRUE(opened) << log_text();
  EXPECT_FALSE(opened->contains("id"));
  for (const json& entry : (*updated)["params"]["ports"]) {
    if (entry["port"] == port) {
      EXPECT_EQ((*opened)["params"]["process"], entry["process"]["name"]);
    }
  }
  EXPECT_TRUE(eventually([&] { return history_has(port, "opened", pid); }));
  auto hook = wait_for_hook(receiver, "port.opened", port);
  ASSERT_TRUE(hook) << log_text();
  EXPECT_EQ((*hook)["pid"], pid);

  listener->child.signal(SIGKILL);
  listener->child.wait();
  EXPECT_TRUE(client.wait_for("port_closed", holds)) << log_text();
  EXPECT_TRUE(eventually([&] { return history_has(port, "closed", pid); }));
  EXPECT_TRUE(wait_for_hook(receiver, "port.closed", port)) << log_text();
  EXPECT_TRUE(log_has("Ports changed opened="));

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

TEST_F(TarnwickdTest, EverySubscriberGetsEveryNotificationOfALargeRefresh) {
  // Far more changes in one refresh than the channel's least capacity, to subscribers read one
  // after the other (so the others fall behind meanwhile): each gets every one.
  constexpr int kPorts = 3 * 256;
  constexpr int kSubscribers = 4;
  own_network();
  Child service = start();
  std::vector<std::unique_ptr<Connection>> subscribers;
  for (int i = 0; i < kSubscribers; ++i) {
    subscribers.push_back(std::make_unique<Connection>(socket()));
    const json events = i == 0 ? json::array() : json::array({"port_opened"});
    ASSERT_EQ(subscribers.back()->call(request("subscribe", json{{"events", events}}))["result"],
              json({{"success", true}}));
  }
  auto many = testing::start_helper("listen-many", std::to_string(kPorts));
  ASSERT_TRUE(many);
  const json pid = many->child.pid();
  for (auto& subscriber : subscribers) {
    std::set<std::uint16_t> ports;
    while (ports.size() < static_cast<std::size_t>(kPorts)) {
      auto opened = subscriber->wait_for("port_opened", [&](const json& params) {
        return params["pid"] == pid && !ports.contains(params["port"].get<std::uint16_t>());
      });
      ASSERT_TRUE(opened) << ports.size() << " of " << kPorts << "\n" << log_text();
      ports.insert((*opened)["params"]["port"].get<std::uint16_t>());
    }
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

TEST_F(TarnwickdTest, ListAndKillOverTheSocket) {
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.killed"}));
  Child service = start();
  auto listener = open_port();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port;
  const auto pid = static_cast<std::uint32_t>(listener->child.pid());

  Connection client(socket());
  ASSERT_TRUE(eventually([&] { return lists_port(client.call(request("list"))["result"]["ports"], port); }));
  Connection watcher(socket());
  ASSERT_EQ(watcher.call(request("subscribe", json{{"events", {"port_killed"}}}))["result"], json({{"success", true}}));

  const json killed = client.call(request("kill", json{{"port", port}}));
  EXPECT_EQ(killed, json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"pid", pid}, {"success", true}}}}));
  EXPECT_EQ(listener->child.wait(patient(kPatience)).status.signal, SIGTERM);

  auto notice = watcher.wait_for("port_killed", [&](const json& p) { return p["port"] == port; });
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["params"], json({{"force", false}, {"pid", pid}, {"port", port}, {"success", true}}));
  auto hook = wait_for_hook(receiver, "port.killed", port);
  ASSERT_TRUE(hook);
  EXPECT_EQ((*hook)["extra"], json({{"force", false}, {"success", true}}));

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

// A kill answers from the cache of the last refresh (here the first, with no other due): a port
// opened since is not found and its holder is left alone; a cached holder that has exited since
// counts as ended, and the kill is announced as one.
TEST_F(TarnwickdTest, AKillAnswersFromTheCacheOfTheLastRefresh) {
  std::ofstream(settings_file()) << "[scan]\nrefresh_interval = 3600\n";
  auto exited = open_port();
  ASSERT_TRUE(exited);
  const auto exited_pid = static_cast<std::uint32_t>(exited->child.pid());
  Child service = start();
  Connection client(socket());
  ASSERT_TRUE(lists_port(client.call(request("list"))["result"]["ports"], exited->port));
  auto opened = open_port();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(exited->child.signal(SIGKILL));
  exited->child.wait();
  Connection watcher(socket());
  ASSERT_EQ(watcher.call(request("subscribe", json{{"events", {"port_killed"}}}))["result"], json({{"success", true}}));

  EXPECT_EQ(client.call(request("kill", json{{"port", opened->port}})),
            json({{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"error", {{"code", -32602}, {"message", "port not found: " + std::to_string(opened->port)}}}}));
  EXPECT_TRUE(testing::is_running(opened->child.pid()));

  EXPECT_EQ(client.call(request("kill", json{{"port", exited->port}})),
            json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"pid", exited_pid}, {"success", true}}}}));
  auto notice = watcher.wait_for("port_killed", [&](const json& p) { return p["port"] == exited->port; });
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["params"],
            json({{"force", false}, {"pid", exited_pid}, {"port", exited->port}, {"success", true}}));
  EXPECT_TRUE(log_has("tarnwick_daemon::service: Port killed port=" + std::to_string(exited->port) +
                      " pid=" + std::to_string(exited_pid) + " force=false success=true"))
      << log_text();

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

TEST_F(TarnwickdTest, SighupPicksUpAWebhookAddedToTheSettings) {
  Child service = start();
  EXPECT_TRUE(log_has("Webhook service loaded webhooks=0"));
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.opened"}));
  ASSERT_TRUE(service.signal(SIGHUP));
  ASSERT_TRUE(eventually([&] { return log_has("Configuration reloaded"); })) << log_text();
  EXPECT_TRUE(log_has("Reloading configuration..."));
  EXPECT_TRUE(log_has("Webhook service loaded webhooks=1"));

  auto listener = open_port();
  ASSERT_TRUE(listener);
  EXPECT_TRUE(wait_for_hook(receiver, "port.opened", listener->port)) << log_text();

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

TEST_F(TarnwickdTest, SettingsWithASyntaxErrorStopTheStart) {
  std::ofstream(settings_file()) << "[scan\nrefresh_interval = 1\n";
  Child service = spawn();
  const auto ended = service.wait(patient(kPatience));
  EXPECT_EQ(ended.status.code, 1);
  EXPECT_EQ(ended.stderr_text.rfind("Error: config error: failed to parse config: ", 0), 0u) << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text.back(), '\n');
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ(lines_of(log_text()).size(), 1u) << log_text();
}

}  // namespace
}  // namespace tarnwick::service_test
