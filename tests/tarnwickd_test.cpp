// The service as its users meet it: the real tarnwickd started in a temporary home with a
// one-second refresh, its PID and log files, its socket, and what a port opened or closed by
// a child of this test brings about.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/history/database.h"
#include "core/history/records.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/http_receiver.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using core::subprocess::Child;
using testing::read_file;

constexpr std::chrono::milliseconds kPatience = 15s;

// Polls `condition` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A child of this test holding one listening TCP port on 127.0.0.1.
struct Listener {
  Child child;
  std::uint16_t port = 0;
};

std::optional<Listener> open_port() {
  auto helper = testing::start_helper("listen-tcp");
  if (!helper) return std::nullopt;
  return Listener{std::move(helper->child), static_cast<std::uint16_t>(std::stoi(helper->first_line))};
}

// The JSON payload of the first webhook request for event `event` and `port`, once it arrived.
std::optional<json> wait_for_hook(const testing::HttpReceiver& receiver, const std::string& event,
                                  std::uint16_t port) {
  std::optional<json> found;
  receiver.wait_until(
      [&](const std::vector<testing::Seen>& seen) {
        for (const auto& request : seen) {
          json body = json::parse(request.body, nullptr, false);
          if (body.is_object() && body.value("event", "") == event && body.value("port", -1) == port) {
            found = std::move(body);
            return true;
          }
        }
        return false;
      },
      kPatience);
  return found;
}

// A settings entry for one webhook to `url` receiving `events`.
std::string webhook_settings(const std::string& url, const std::vector<std::string>& events) {
  std::string text = "\n[[webhooks]]\nid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\nname = \"test\"\nurl = \"" + url +
                     "\"\nevents = [";
  for (std::size_t i = 0; i < events.size(); ++i) text += (i > 0 ? ", \"" : "\"") + events[i] + "\"";
  return text + "]\n";
}

// One JSON-RPC connection to the service.
class Connection {
 public:
  explicit Connection(const fs::path& socket) : raw_(socket) {}
  bool connected() const { return raw_.connected(); }

  json call(const json& request) {
    raw_.send(request.dump() + "\n");
    for (;;) {
      auto line = raw_.read_line();
      if (!line) return json();
      json message = json::parse(*line, nullptr, false);
      if (message.contains("id")) return message;
      notifications_.push_back(std::move(message));
    }
  }

  // The first notification `method` whose params satisfy `match`, reading as long as needed.
  std::optional<json> wait_for(const std::string& method, const std::function<bool(const json&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (std::size_t next = 0;;) {
      for (; next < notifications_.size(); ++next) {
        const json& n = notifications_[next];
        if (n.value("method", "") == method && match(n["params"])) return n;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      auto line = raw_.read_line();
      if (!line) return std::nullopt;
      notifications_.push_back(json::parse(*line, nullptr, false));
    }
  }
  const std::vector<json>& notifications() const { return notifications_; }

 private:
  testing::RawConnection raw_;
  std::vector<json> notifications_;
};

json request(const std::string& method, std::optional<json> params = std::nullopt) {
  json r = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
  if (params) r["params"] = *params;
  return r;
}

bool lists_port(const json& ports, std::uint16_t port) {
  for (const json& entry : ports) {
    if (entry["port"] == port) return true;
  }
  return false;
}

// A temporary home for one service, with a one-second refresh unless the settings say more.
class TarnwickdTest : public ::testing::Test {
 protected:
  TarnwickdTest() {
    home_.unset(core::log::kFilterVariable);
    write_settings("");
  }
  ~TarnwickdTest() override {
    // Every service this test started ends with it, detached ones included.
    for (pid_t pid : detached_) ::kill(pid, SIGKILL);
  }

  fs::path settings_file() const { return home_.root() / "settings" / "config.toml"; }
  fs::path pid_file() const { return home_.root() / "cache" / "tarnwick" / "tarnwickd.pid"; }
  fs::path log_file() const { return home_.root() / "cache" / "tarnwick" / "tarnwickd.log"; }
  fs::path socket() const { return home_.root() / "run" / "tarnwick.sock"; }

  void write_settings(const std::string& extra) {
    fs::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << "[scan]\nrefresh_interval = 1\n" << extra;
  }

  Child spawn(std::vector<std::string> args = {}) {
    auto child = Child::spawn(TARNWICKD_PATH, args);
    EXPECT_TRUE(child) << child.error().to_string();
    return std::move(*child);
  }

  // Starts a foreground service and waits until it answers on its socket and has taken its
  // first snapshot.
  Child start() {
    Child child = spawn();
    EXPECT_TRUE(eventually([&] { return testing::connectable(socket()); })) << log_text();
    EXPECT_TRUE(eventually([&] { return log_has("Initial port snapshot captured"); })) << log_text();
    return child;
  }

  std::string log_text() const { return read_file(log_file()); }
  bool log_has(const std::string& text) const { return log_text().find(text) != std::string::npos; }

  std::vector<core::PortHistoryEntry> history(std::uint16_t port) {
    auto db = core::Database::open(core::DbConfig{});
    if (!db) return {};
    auto rows = core::query_port_history(**db, port, 10);
    return rows ? *rows : std::vector<core::PortHistoryEntry>{};
  }
  bool history_has(std::uint16_t port, const std::string& event, std::uint32_t pid) {
    for (const auto& row : history(port)) {
      if (row.event_type == event && row.pid == pid) return true;
    }
    return false;
  }

  testing::TempHome home_;
  std::vector<pid_t> detached_;
};

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST_F(TarnwickdTest, ForegroundServiceWritesItsFilesAndStopsCleanlyOnSigterm) {
  Child service = start();
  EXPECT_EQ(read_file(pid_file()), std::to_string(service.pid()));
  EXPECT_EQ(mode_of(pid_file()), 0666 & ~current_umask());
  // Only the owner may use the socket.
  EXPECT_EQ(mode_of(socket()), 0600);

  Connection client(socket());
  const json listed = client.call(request("list"));
  EXPECT_TRUE(listed["result"]["ports"].is_array()) << listed.dump();

  ASSERT_TRUE(service.signal(SIGTERM));
  const auto ended = service.wait(kPatience);
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text, "");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists(socket()));

  const std::regex line_format(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_]+(::[a-z_]+)*: .*)");
  const std::vector<std::string> lines = lines_of(log_text());
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, line_format)) << line;
    messages.push_back(line.substr(line.find_first_not_of(' ', 27)));
  }
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), "INFO tarnwickd: tarnwickd starting...");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO tarnwick_daemon::service: Webhook service loaded webhooks=0"),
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
  const auto refused = second.wait(kPatience);
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.stderr_text, "Error: Daemon already running with PID " + std::to_string(first.pid()) +
                                     ". PID file: " + quoted(pid_file()) + "\n");
  EXPECT_EQ(read_file(pid_file()), std::to_string(first.pid()));
  Connection client(socket());
  EXPECT_TRUE(client.call(request("list")).contains("result"));

  // SIGINT stops like SIGTERM.
  ASSERT_TRUE(first.signal(SIGINT));
  EXPECT_EQ(first.wait(kPatience).status.code, 0);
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
    EXPECT_EQ(service.wait(kPatience).status.code, 0);
  }
}

TEST_F(TarnwickdTest, DaemonFlagDetachesAtOnce) {
  Child starter = spawn({"--daemon"});
  const auto started = starter.wait(kPatience);
  EXPECT_EQ(started.status.code, 0) << started.stderr_text;
  pid_t detached = 0;
  ASSERT_TRUE(eventually([&] {
    detached = static_cast<pid_t>(std::atoi(read_file(pid_file()).c_str()));
    return detached > 0;
  })) << log_text();
  detached_.push_back(detached);
  EXPECT_NE(detached, starter.pid());
  EXPECT_EQ(::kill(detached, 0), 0);
  EXPECT_TRUE(eventually([&] { return testing::connectable(socket()); }));
  EXPECT_TRUE(log_has("Daemonized successfully, PID: " + std::to_string(detached)));
  EXPECT_TRUE(log_has("Daemon service initialized, PID: " + std::to_string(detached)));
  // Created under the service's file-creation mask 027.
  EXPECT_EQ(mode_of(pid_file()), 0640);

  ::kill(detached, SIGTERM);
  const bool stopped = eventually([&] { return !fs::exists(pid_file()) && log_has("tarnwickd stopped"); });
  EXPECT_TRUE(stopped) << log_text();
  // Once it has stopped its id may soon belong to another process, which teardown must not kill.
  if (stopped) detached_.clear();
}

TEST_F(TarnwickdTest, OpenedAndClosedPortReachClientsHistoryAndWebhooks) {
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.opened", "port.closed"}));
  Child service = start();
  EXPECT_TRUE(log_has("Webhook service loaded webhooks=1"));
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
  ASSERT_TRUE(hook);
  EXPECT_EQ((*hook)["pid"], pid);

  listener->child.signal(SIGKILL);
  listener->child.wait();
  EXPECT_TRUE(client.wait_for("port_closed", holds)) << log_text();
  EXPECT_TRUE(eventually([&] { return history_has(port, "closed", pid); }));
  EXPECT_TRUE(wait_for_hook(receiver, "port.closed", port));
  EXPECT_TRUE(log_has("Ports changed opened="));

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(kPatience).status.code, 0);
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
  EXPECT_EQ(listener->child.wait(kPatience).status.signal, SIGTERM);

  auto notice = watcher.wait_for("port_killed", [&](const json& p) { return p["port"] == port; });
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["params"], json({{"force", false}, {"pid", pid}, {"port", port}, {"success", true}}));
  auto hook = wait_for_hook(receiver, "port.killed", port);
  ASSERT_TRUE(hook);
  EXPECT_EQ((*hook)["extra"], json({{"force", false}, {"success", true}}));

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(kPatience).status.code, 0);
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
  EXPECT_EQ(service.wait(kPatience).status.code, 0);
}

TEST_F(TarnwickdTest, SettingsWithASyntaxErrorStopTheStart) {
  std::ofstream(settings_file()) << "[scan\nrefresh_interval = 1\n";
  Child service = spawn();
  const auto ended = service.wait(kPatience);
  EXPECT_EQ(ended.status.code, 1);
  EXPECT_EQ(ended.stderr_text.rfind("Error: config error: failed to parse config: ", 0), 0u) << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text.back(), '\n');
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ(lines_of(log_text()).size(), 1u) << log_text();
}

}  // namespace
}  // namespace tarnwick

