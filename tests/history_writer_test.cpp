// The service while another program holds its history database exclusively: port changes
// still reach subscribers and the port list at once, and the history rows follow once the
// database is free again. And a database that cannot be opened at all (damaged, of another
// user, not a file): said in the log at once, tried again until it opens, and holding up
// neither the socket, nor a refresh, nor a stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/history/sqlite.h"
#include "service_fixture.h"
#include "testing/child.h"
#include "testing/programs.h"
#include "testing/sockets.h"

namespace tarnwick::service_test {
namespace {

constexpr int kPorts = 20;
// The fixture's refresh interval.
constexpr auto kRefreshInterval = 1s;
// Room for the scans themselves on a busy machine; still well below one busy wait of the
// database, which is what a notification held up by a history write would take.
constexpr auto kMargin = 2s;

TEST_F(TarnwickdTest, ALockedDatabaseHoldsUpNeitherNotificationsNorTheList) {
  own_network();
  Child service = start();
  ASSERT_TRUE(history_taken_up()) << log_text();
  Connection client(socket());
  ASSERT_EQ(client.call(request("subscribe", json{{"events", json::array()}}))["result"], json({{"success", true}}));

  // The service created the database at start-up; another program now takes it whole.
  auto path = core::DbConfig{}.db_path();
  ASSERT_TRUE(path) << path.error().to_string();
  auto opened = core::sqlite::Connection::open(path->string());
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::optional<core::sqlite::Connection> other(std::move(*opened));
  auto begun = other->execute_batch("BEGIN EXCLUSIVE");
  ASSERT_TRUE(begun) << begun.error().to_string();

  std::vector<Listener> listeners;
  for (int i = 0; i < kPorts; ++i) {
    auto listener = open_port();
    ASSERT_TRUE(listener);
    listeners.push_back(std::move(*listener));
  }
  const auto deadline = std::chrono::steady_clock::now() + 2 * kRefreshInterval + patient(kMargin);

  for (const Listener& listener : listeners) {
    const auto pid = static_cast<std::uint32_t>(listener.child.pid());
    auto opened = client.wait_for(
        "port_opened", [&](const json& params) { return params["port"] == listener.port && params["pid"] == pid; });
    ASSERT_TRUE(opened) << "port " << listener.port << "\n" << log_text();
  }
  EXPECT_LE(std::chrono::steady_clock::now(), deadline) << log_text();
  const json listed = client.call(request("list"));
  for (const Listener& listener : listeners) EXPECT_TRUE(lists_port(listed["result"]["ports"], listener.port));

  other.reset();  // the transaction ends with the connection
  for (const Listener& listener : listeners) {
    const auto pid = static_cast<std::uint32_t>(listener.child.pid());
    EXPECT_TRUE(eventually([&] { return history_has(listener.port, "opened", pid); })) << "port " << listener.port;
  }
  EXPECT_FALSE(log_has("写入 port_history")) << log_text();

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

TEST_F(TarnwickdTest, ADamagedDatabaseIsLoggedAndOpenedAgainOnceRepaired) {
  auto path = core::DbConfig{}.db_path();
  ASSERT_TRUE(path) << path.error().to_string();
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << std::string(8192, 'x');  // not a database
  Child service = start();

  const std::string failed = "ERROR tarnwick_daemon::service: Failed to open history database: ";
  const auto failures = [&] {
    const std::string text = log_text();
    std::size_t count = 0;
    for (std::size_t at = text.find(failed); at != std::string::npos; at = text.find(failed, at + 1)) ++count;
    return count;
  };
  EXPECT_TRUE(eventually([&] { return failures() >= 1; })) << log_text();
  // Tried again while the service runs, each failure with its cause.
  EXPECT_TRUE(eventually([&] { return failures() >= 2; })) << log_text();

  // The user moves the damaged file away: the next try makes a fresh database and uses it.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path->string() + suffix);
  EXPECT_TRUE(eventually([&] { return log_has("INFO tarnwick_daemon::service: History database reopened"); }))
      << log_text();
  auto listener = open_port();
  ASSERT_TRUE(listener);
  const auto pid = static_cast<std::uint32_t>(listener->child.pid());
  EXPECT_TRUE(eventually([&] { return history_has(listener->port, "opened", pid); })) << log_text();

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

// How long a stop may take: the refresh under way ends first.
constexpr auto kStopWithin = 5s;

// A database the service cannot open, set up in the test's home, and undone.
struct Unopenable {
  std::string name;
  // Puts it at the database's place; whether the service must run as `kNobody` for it.
  std::function<bool(const fs::path& path)> make;
  // What the log says after the path.
  std::string reason;
  std::function<void(const fs::path& path)> repair;

  friend void PrintTo(const Unopenable& c, std::ostream* out) { *out << c.name; }
};

class UnopenableDatabaseTest : public TarnwickdTest, public ::testing::WithParamInterface<Unopenable> {
 protected:
  // Whether a debug line of the service lists `port` among the opened ones.
  bool logged_opened(const std::string& port) const {
    const std::string marker = "Ports changed detail opened_ports=[";
    for (const std::string& line : lines_of(log_text())) {
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      const std::size_t from = at + marker.size();
      std::istringstream list(line.substr(from, line.find(']', from) - from));
      for (std::string item; std::getline(list >> std::ws, item, ',');) {
        if (item == port) return true;
      }
    }
    return false;
  }

  std::size_t failures(const std::string& line) const {
    const std::string text = log_text();
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }
};

// A file of another user is what a run under sudo leaves: root's, mode 0600. Root opens any
// file, so a test running as root runs the service (and the port it must see) as an
// unprivileged user in a home that user owns; otherwise the file is this user's, mode 0000.
const Unopenable kUnopenable[] = {
    {"AnotherUsersFile",
     [](const fs::path& path) {
       std::ofstream(path).close();
       const bool as_root = ::geteuid() == 0;
       EXPECT_EQ(::chmod(path.c_str(), as_root ? 0600 : 0), 0);
       return as_root;
     },
     ": Permission denied (os error 13)",
     [](const fs::path& path) {
       if (::geteuid() == 0) {
         EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
       } else {
         EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
       }
     }},
    {"Fifo",
     [](const fs::path& path) {
       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
       return false;
     },
     " is not a regular file", [](const fs::path& path) { fs::remove(path); }},
};

// Said in the log at once and tried again every few seconds, while the socket, the refreshes
// and a stop go on as they do without a database; once repaired, the file is used again.
TEST_P(UnopenableDatabaseTest, FailsAtOnceAndHoldsUpNothing) {
  const Unopenable& c = GetParam();
  auto path = core::DbConfig{}.db_path();
  ASSERT_TRUE(path) << path.error().to_string();
  const bool as_other_user = c.make(*path);
  // The opened ports' numbers are in the service's debug lines, which a test that is not the
  // service's user reads in place of a "list" the socket would refuse it.
  home_.set(core::log::kFilterVariable, "info,tarnwick_daemon::service=debug");
  Child service = [&] {
    if (!as_other_user) return spawn();
    give_home_to(kNobody, *path);
    return spawn_as(kNobody);
  }();

  // A pool that waited for its connections made the socket wait 30 s.
  ASSERT_TRUE(eventually([&] { return testing::connectable(socket()); })) << log_text();
  const std::string failed =
      "ERROR tarnwick_daemon::service: Failed to open history database: database error: "
      "创建连接池失败: " +
      quoted(*path) + c.reason + "\n";
  EXPECT_TRUE(eventually([&] { return failures(failed) >= 1; })) << log_text();

  // A port opened now is seen by the next refreshes, not after another stalled open.
  ASSERT_TRUE(eventually([&] { return log_has("Initial port snapshot captured"); })) << log_text();
  auto listener =
      as_other_user ? testing::start_helper_for_user(kNobody, "listen-tcp") : testing::start_helper("listen-tcp");
  ASSERT_TRUE(listener);
  const auto deadline = std::chrono::steady_clock::now() + 2 * kRefreshInterval + kMargin;
  ASSERT_TRUE(eventually([&] { return logged_opened(listener->first_line); })) << log_text();
  EXPECT_LE(std::chrono::steady_clock::now(), deadline) << log_text();

  // Tried again, each time with its cause.
  EXPECT_TRUE(eventually([&] { return failures(failed) >= 2; })) << log_text();
  c.repair(*path);
  EXPECT_TRUE(eventually([&] { return log_has("INFO tarnwick_daemon::service: History database reopened"); }))
      << log_text();

  const auto stopping = std::chrono::steady_clock::now();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, kStopWithin) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Tarnwickd, UnopenableDatabaseTest, ::testing::ValuesIn(kUnopenable),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::service_test
