#pragma once

// What the cross-process tests of tarnwickd share: a temporary home for one real service, a
// JSON-RPC connection to it, listening children and webhook receivers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/history/database.h"
#include "core/history/records.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/http_receiver.h"
#include "testing/patience.h"
#include "testing/private_network.h"
#include "testing/programs.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace tarnwick::service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::subprocess::Child;
using nlohmann::json;
using testing::patient;
using testing::read_file;

// What these tests wait for a process or a service on a quiet machine; scaled (`patient`)
// wherever it is handed to anything but the shared waits, which scale it themselves.
inline constexpr std::chrono::milliseconds kPatience = 15s;

// The user a test running as root runs a service as, when it needs another user.
inline constexpr uid_t kNobody = 65534;

// The shared wait with these tests' bound.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  return testing::eventually(condition, limit);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A child of this test holding one listening TCP port on 127.0.0.1.
struct Listener {
  Child child;
  std::uint16_t port = 0;
};

inline std::optional<Listener> open_port() {
  auto helper = testing::start_helper("listen-tcp");
  if (!helper) return std::nullopt;
  return Listener{std::move(helper->child), static_cast<std::uint16_t>(std::stoi(helper->first_line))};
}

// The JSON payload of the first webhook request for event `event` and `port`, once it arrived.
inline std::optional<json> wait_for_hook(const testing::HttpReceiver& receiver, const std::string& event,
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
inline std::string webhook_settings(const std::string& url, const std::vector<std::string>& events) {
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
    const auto deadline = std::chrono::steady_clock::now() + patient(kPatience);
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

inline json request(const std::string& method, std::optional<json> params = std::nullopt) {
  json r = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
  if (params) r["params"] = *params;
  return r;
}

inline bool lists_port(const json& ports, std::uint16_t port) {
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

  // Every service (and velmora) sees every port of the machine. A test that awaits each
  // notification, history row or webhook of its own ports takes a network of its own where the
  // machine allows one, before it opens any socket, so that thousands of ports which other
  // programs open meanwhile cannot push its own past the bounded queues, which drop the oldest
  // by design; elsewhere it runs in the machine's network.
  static void own_network() { (void)testing::enter_private_network(); }

  fs::path settings_file() const { return home_.root() / "settings" / "config.toml"; }
  fs::path pid_file() const { return home_.root() / "cache" / "tarnwick" / "tarnwickd.pid"; }
  fs::path log_file() const { return home_.root() / "cache" / "tarnwick" / "tarnwickd.log"; }
  fs::path socket() const { return home_.root() / "run" / "tarnwick.sock"; }

  void write_settings(const std::string& extra) {
    fs::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << "[scan]\nrefresh_interval = 1\n" << extra;
  }

  Child spawn(const std::vector<std::string>& args = {}) {
    auto child = Child::spawn(TARNWICKD_PATH, args);
    EXPECT_TRUE(child) << child.error().to_string();
    return std::move(*child);
  }

  // tarnwickd run as the user `uid` (with the group of that number and no others) through
  // setpriv; only root may start one.
  Child spawn_as(uid_t uid, const std::vector<std::string>& args = {}) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> arguments{"--reuid=" + id, "--regid=" + id, "--clear-groups", TARNWICKD_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    auto child = Child::spawn("setpriv", arguments);
    EXPECT_TRUE(child) << child.error().to_string();
    return std::move(*child);
  }

  // Gives the temporary home to `uid`, all but `kept`, for a service run as that user.
  void give_home_to(uid_t uid, const fs::path& kept = {}) {
    ASSERT_EQ(::lchown(home_.root().c_str(), uid, uid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
      if (entry.path() == kept) continue;
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
    ASSERT_EQ(::chmod(socket().parent_path().c_str(), 0700), 0);
  }

  // Starts a foreground service and waits until it answers on its socket and has taken its
  // first snapshot.
  Child start() {
    Child child = spawn();
    EXPECT_TRUE(eventually([&] { return testing::connectable(socket()); })) << log_text();
    EXPECT_TRUE(eventually([&] { return log_has("Initial port snapshot captured"); })) << log_text();
    return child;
  }

  // Whether the service took up its history database, which it opens beside the start, within
  // the tests' patience: rows of changes it records before then are not written.
  bool history_taken_up() const {
    return eventually([&] { return log_has("INFO tarnwick_daemon::service: History database reopened"); });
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

}  // namespace tarnwick::service_test
