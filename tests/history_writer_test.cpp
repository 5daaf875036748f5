// The service while another program holds its history database exclusively: port changes
// still reach subscribers and the port list at once, and the history rows follow once the
// database is free again. And a database that cannot be opened at all: said in the log, and
// tried again until it opens.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/history/sqlite.h"
#include "service_fixture.h"

namespace tarnwick::service_test {
namespace {

constexpr int kPorts = 20;
// The fixture's refresh interval.
constexpr auto kRefreshInterval = 1s;
// Room for the scans themselves on a busy machine; still well below one busy wait of the
// database, which is what a notification held up by a history write would take.
constexpr auto kMargin = 2s;

TEST_F(TarnwickdTest, ALockedDatabaseHoldsUpNeitherNotificationsNorTheList) {
  Child service = start();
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

}  // namespace
}  // namespace tarnwick::service_test
