// Cross-process tests of velmora: the real executable with its browser back end in a temporary
// home, driven over HTTP on 127.0.0.1, with and without a real tarnwickd beside it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "testing/concurrently.h"
#include "testing/programs.h"
#include "testing/quit_signals.h"
#include "testing/sockets.h"
#include "velmora_fixture.h"

namespace tarnwick::service_test {
namespace {

class VelmoraTest : public VelmoraFixture {
 protected:
  // Waits for one "port-update" on the event stream, so that the loop has a previous port map.
  bool port_update_seen() const {
    bool seen = false;
    std::string buffer;
    client().Get("/bridge/events", {{"X-Tarnwick-Token", kToken}}, [&](const char* data, std::size_t size) {
      buffer.append(data, size);
      seen = buffer.find("event: port-update\n") != std::string::npos;
      return !seen;
    });
    return seen;
  }

  std::size_t hooks_for(const testing::HttpReceiver& receiver, const std::string& event, std::uint16_t port) const {
    std::size_t count = 0;
    for (const auto& request : receiver.seen()) {
      json body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.value("event", "") == event && body.value("port", -1) == port) ++count;
    }
    return count;
  }

  std::size_t opened_rows(std::uint16_t port, std::uint32_t pid) {
    std::size_t count = 0;
    for (const auto& row : history(port)) count += row.event_type == "opened" && row.pid == pid;
    return count;
  }

  // Opens a port while velmora (and perhaps the service) watches, then checks that exactly one
  // history row and one webhook record it, after several more ticks of both.
  void expect_opened_port_recorded_once(const testing::HttpReceiver& receiver) {
    ASSERT_TRUE(port_update_seen());
    auto listener = open_port();
    ASSERT_TRUE(listener);
    const auto pid = static_cast<std::uint32_t>(listener->child.pid());
    EXPECT_TRUE(eventually([&] { return opened_rows(listener->port, pid) >= 1; })) << log_text();
    EXPECT_TRUE(wait_for_hook(receiver, "port.opened", listener->port));
    std::this_thread::sleep_for(5s);  // two more ticks of velmora, five of the service
    EXPECT_EQ(opened_rows(listener->port, pid), 1u);
    EXPECT_EQ(hooks_for(receiver, "port.opened", listener->port), 1u);
  }
};

TEST_F(VelmoraTest, ServesItsPagesAndBridgeAndQuitsWithZero) {
  Child velmora = start_velmora();
  auto page = client().Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto refused = client().Post("/bridge/invoke/get_config", "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto config = invoke("get_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_EQ(json::parse(config->body)["ui"]["language"], "zh-CN");
  auto bad = invoke("kill_port", R"({"port":-1,"force":false})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto unknown = invoke("add_port_forward");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // The quit is answered in full before velmora ends.
  auto quit = invoke("quit_app");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quit->body, "null");
  const auto ended = velmora.wait(patient(kPatience));
  ASSERT_TRUE(ended.status.code.has_value()) << ended.stderr_text;
  EXPECT_EQ(*ended.status.code, 0);
  EXPECT_NE(ended.stdout_text.find("Starting Tarnwick GUI..."), std::string::npos);
  EXPECT_NE(ended.stdout_text.find("GUI setup complete"), std::string::npos);
  EXPECT_NE(ended.stdout_text.find("Command: quit_app"), std::string::npos);
}

// A session that logs out, a service manager and Ctrl-C end velmora as its own "quit_app" does.
TEST_F(VelmoraTest, SigtermAndSigintEndItAsQuitAppDoesWithZero) {
  for (const auto& [number, received] : testing::kQuitSignals) {
    Child velmora = start_velmora();
    // Set up: the bridge answers.
    auto config = invoke("get_config");
    ASSERT_TRUE(config);
    ASSERT_TRUE(velmora.signal(number));
    EXPECT_TRUE(testing::ended_as_quit_app(velmora.wait(patient(kPatience)), received)) << received;
  }
}

// 40 connections that send their head slowly and 40 open event streams hold no thread that the
// commands need.
TEST_F(VelmoraTest, ListPortsAnswersBesideSlowConnectionsAndOpenStreams) {
  Child velmora = start_velmora();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::vector<std::unique_ptr<testing::RawConnection>> slow, streams;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<testing::RawConnection>(static_cast<std::uint16_t>(port_)));
    ASSERT_TRUE(slow.back()->send("POST /bridge/invoke/list_ports HTTP/1.1\r\n" + host));
    streams.push_back(std::make_unique<testing::RawConnection>(static_cast<std::uint16_t>(port_)));
    ASSERT_TRUE(
        streams.back()->send("GET /bridge/events HTTP/1.1\r\n" + host + "X-Tarnwick-Token: " + kToken + "\r\n\r\n"));
  }
  for (auto& stream : streams) ASSERT_EQ(stream->read_line(), "HTTP/1.1 200 OK\r\n");
  for (auto& connection : slow) ASSERT_TRUE(connection->send("X-Slow: 1\r\n"));
  auto ports = invoke("list_ports");
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->status, 200);
  EXPECT_TRUE(json::parse(ports->body, nullptr, false)["ports"].is_array()) << ports->body.substr(0, 200);
}

TEST_F(VelmoraTest, AFailedStartEndsWithStatus101) {
  Child first = start_velmora();
  core::subprocess::Options options;
  options.extra_env = {"VELMORA_SHELL=browser", "VELMORA_PORT=" + std::to_string(port_)};
  auto second = Child::spawn(VELMORA_PATH, {}, options);
  ASSERT_TRUE(second);
  const auto ended = second->wait(patient(kPatience));
  ASSERT_TRUE(ended.status.code.has_value());
  EXPECT_EQ(*ended.status.code, 101);
  EXPECT_NE(ended.stderr_text.find("cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos)
      << ended.stderr_text;
}

// Two velmoras on one settings file, each saving the whole document after every change: the
// edits of both are taken in turn, so no acknowledged category is lost.
TEST_F(VelmoraTest, TwoVelmorasCreatingCategoriesAtOnceLoseNoneOfThem) {
  Child first = start_velmora();
  const int first_port = port_;
  Child second = start_velmora();
  const int second_port = port_;
  ASSERT_NE(first_port, second_port);

  constexpr std::size_t kCalls = 200;
  const auto answers = testing::concurrently(kCalls, [&](std::size_t i) -> std::optional<std::string> {
    const json request = {{"request", {{"name", "category " + std::to_string(i)}, {"color", "#22c55e"}}}};
    auto created = invoke_on(i % 2 == 0 ? first_port : second_port, "create_category", request.dump());
    if (!created || created->status != 200) return std::nullopt;
    return json::parse(created->body, nullptr, false).get<std::string>();
  });
  std::set<std::string> acknowledged;
  for (const auto& id : answers) {
    if (id) acknowledged.insert(*id);
  }
  ASSERT_EQ(acknowledged.size(), kCalls);

  for (const int port : {first_port, second_port}) {
    auto listed = invoke_on(port, "list_categories");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200);
    const json categories = json::parse(listed->body)["categories"];
    std::set<std::string> kept;
    for (const json& category : categories) kept.insert(category["id"]);
    EXPECT_EQ(kept, acknowledged) << "velmora on port " << port;
  }
}

TEST_F(VelmoraTest, WithoutTheServiceVelmoraRecordsAnOpenedPortOnce) {
  own_network();
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.opened", "port.closed"}));
  Child velmora = start_velmora();
  expect_opened_port_recorded_once(receiver);
}

TEST_F(VelmoraTest, WithTheServiceRunningTheServiceRecordsAnOpenedPortOnce) {
  own_network();
  testing::HttpReceiver receiver;
  write_settings(webhook_settings(receiver.url("/hook"), {"port.opened", "port.closed"}));
  Child service = start();
  Child velmora = start_velmora();
  expect_opened_port_recorded_once(receiver);
  // The service wrote the row: its log names the change.
  EXPECT_TRUE(log_has("Ports changed")) << log_text();
}

TEST_F(VelmoraTest, ListsAChildsPortKillsItAndLogsTheKill) {
  Child velmora = start_velmora();
  auto listener = open_port();
  ASSERT_TRUE(listener);
  const auto pid = static_cast<std::uint32_t>(listener->child.pid());

  // The list is the background loop's last scan: a port opened since shows from the next tick.
  std::string last_body;
  EXPECT_TRUE(eventually([&] {
    auto list = invoke("list_ports");
    if (!list || list->status != 200) return false;
    last_body = list->body;
    const json ports = json::parse(list->body);
    return ports["count"] == ports["ports"].size() && lists_port(ports["ports"], listener->port);
  })) << last_body;

  auto killed = invoke("kill_port", json{{"port", listener->port}, {"force", false}}.dump());
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->status, 200) << killed->body;
  EXPECT_EQ(json::parse(killed->body)["success"], true);
  EXPECT_EQ(listener->child.wait(patient(kPatience)).status.signal, SIGTERM);

  auto db = core::Database::open(core::DbConfig{});
  ASSERT_TRUE(db) << db.error().to_string();
  auto rows = core::query_kill_logs(**db, 10);
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].port, listener->port);
  EXPECT_EQ((*rows)[0].pid, pid);
  EXPECT_TRUE((*rows)[0].success);

  // A refusal is the rejection of the call, with its text.
  auto refused = invoke("kill_process", R"({"pid":1,"force":true})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(json::parse(refused->body), "终止失败: permission denied: cannot terminate system process");
}

// Ten webhook tests wait on a receiver that answers after 8 s (inside their 10 s limit even on a
// loaded machine). While all ten wait, a trivial command is answered and the loop's next
// "port-update" comes within its 2 s period and a bound: the waiting requests hold none of the
// threads that serve the other commands and the loop. What is checked is the order of events
// against the slow answers, not a count of updates in a window, which load would shrink.
TEST_F(VelmoraTest, SlowWebhookTestsHoldUpNeitherOtherCommandsNorTheLoop) {
  constexpr int kSlowTests = 10;
  constexpr auto kPeriod = 2s;
  const auto bound = kPeriod + patient(3s);
  testing::HttpReceiver slow([](std::size_t) { return testing::Answer{.status = 200, .body = "late", .delay = 8s}; });
  Child velmora = start_velmora();
  ASSERT_TRUE(port_update_seen());

  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<Clock::time_point> updates;
  std::atomic<bool> stop{false};
  std::thread events([&] {
    std::string buffer;
    client().Get("/bridge/events", {{"X-Tarnwick-Token", kToken}}, [&](const char* data, std::size_t size) {
      buffer.append(data, size);
      for (std::size_t at; (at = buffer.find("event: port-update\n")) != std::string::npos;) {
        buffer.erase(0, at + 1);
        std::lock_guard guard(lock);
        updates.push_back(Clock::now());
      }
      return !stop.load();
    });
  });

  std::vector<std::thread> tests;
  std::vector<int> statuses(kSlowTests, 0);
  std::vector<Clock::time_point> answered_at(kSlowTests);
  for (int i = 0; i < kSlowTests; ++i) {
    tests.emplace_back([&, i] {
      auto reply = invoke("test_webhook", json{{"url", slow.url("/slow")}, {"payload", {{"n", i}}}}.dump());
      answered_at[i] = Clock::now();
      statuses[i] = reply ? reply->status : -1;
      if (reply && reply->status != 200) std::printf("test %d: %s\n", i, reply->body.c_str());
    });
  }
  // All ten reach the receiver: none waits for another's thread.
  EXPECT_TRUE(slow.wait_until([&](const auto& seen) { return seen.size() == kSlowTests; }, 5s));
  const auto all_waiting = Clock::now();

  auto traffic = invoke("get_traffic");
  const auto traffic_at = Clock::now();
  const auto answered_in = std::chrono::duration<double>(traffic_at - all_waiting).count();
  ASSERT_TRUE(traffic);
  EXPECT_EQ(traffic->status, 200);
  EXPECT_EQ(traffic->body, "[]");
  // The old behaviour answered only once a slow test had ended, seconds later.
  EXPECT_LT(answered_in, std::chrono::duration<double>(patient(4s)).count());

  for (auto& t : tests) t.join();
  stop = true;
  events.join();
  for (int i = 0; i < kSlowTests; ++i) EXPECT_EQ(statuses[i], 200) << i;
  const auto first_answer = *std::min_element(answered_at.begin(), answered_at.end());
  EXPECT_LT(traffic_at, first_answer) << "get_traffic waited for a slow test";

  // The loop's next update after all ten began waiting, and every gap between updates until the
  // first of them was answered: no gap near the 8 s of the old behaviour.
  std::vector<Clock::time_point> during;
  for (const auto& at : updates) {
    if (at >= all_waiting && at <= first_answer) during.push_back(at);
  }
  ASSERT_FALSE(during.empty()) << "no update while every slow test waited";
  EXPECT_LE(during.front() - all_waiting, bound);
  double widest = std::chrono::duration<double>(during.front() - all_waiting).count();
  for (std::size_t i = 1; i < during.size(); ++i) {
    widest = std::max(widest, std::chrono::duration<double>(during[i] - during[i - 1]).count());
  }
  EXPECT_LE(widest, std::chrono::duration<double>(bound).count());
  std::printf(
      "get_traffic answered in %.3f s with %d slow tests in flight; %zu port-update events in the %.1f s until the "
      "first answer, widest gap %.2f s\n",
      answered_in, kSlowTests, during.size(), std::chrono::duration<double>(first_answer - all_waiting).count(),
      widest);
}

}  // namespace
}  // namespace tarnwick::service_test
