/*
 * Runs announce_port_changes on the difference between two fixed port listings and looks at both
 * places where its results arrive. The fixture turns the stored rows and the received request
 * bodies into short texts, so that a test compares whole lists at once. Deliveries run in the
 * background, so received requests are read only after the webhook service has become idle.
 */
#include "core/announce/port_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/http_receiver.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/webhooks.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::port_view;

// The announcer with a real receiver behind one webhook, and rows written to the fixture's
// real history database.
class AnnouncePortChangesTest : public webhook_test::WebhookTest {
 protected:
  void SetUp() override {
    WebhookTest::SetUp();
    webhooks_ = WebhookService({sender(config(receiver_.url("/hook")))});
  }

  // A failed ASSERT_TRUE returns from the lambda alone, so the remaining rows are still offered
  // and the test body goes on.
  PortHistorySink write_rows() {
    return [this](const PortHistoryEntry& row) { ASSERT_TRUE(row.insert(*db_)); };
  }

  // "opened 3000 22 deno", oldest first.
  std::vector<std::string> history() {
    auto rows = query_port_history(*db_, std::nullopt, 100);
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    // The query gives the newest row first, so walking it backwards restores the order of writing.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      out.push_back(it->event_type + " " + std::to_string(it->port) + " " + std::to_string(it->pid) + " " +
                    it->process_name.value_or("-"));
    }
    return out;
  }

  // "port.opened 3000 22 deno" per delivery, sorted: deliveries run side by side.
  std::vector<std::string> hooks(std::size_t expected) {
    EXPECT_TRUE(receiver_.wait_until([&](const auto& seen) { return seen.size() >= expected; }));
    // A request can reach the receiver before the service is done with it. Waiting for idle as
    // well lets a surplus event show up in the list.
    EXPECT_TRUE(webhooks_.wait_idle(testing::patient(std::chrono::seconds(30))));
    std::vector<std::string> out;
    for (const auto& seen : receiver_.seen()) {
      const nlohmann::json body = nlohmann::json::parse(seen.body);
      out.push_back(body["event"].get<std::string>() + " " + std::to_string(body["port"].get<int>()) + " " +
                    std::to_string(body["pid"].get<int>()) + " " + body["process"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  tarnwick::testing::HttpReceiver receiver_;
  // Declared after the receiver and so destroyed before it: the service is gone before the address
  // it posts to.
  WebhookService webhooks_;
  // 443 closes (its last entry stands for it), 3000 opens (likewise), 80 changes hands: no change.
  const std::vector<PortView> previous_{port_view(80, 7, "node"), port_view(443, 9, "nginx"),
                                        port_view(443, 10, "nginx")};
  // 5432 stands before 3000 here, so the ascending order expected of the rows cannot come from the
  // listing itself.
  const std::vector<PortView> current_{port_view(5432, 20, "postgres"), port_view(80, 70, "node"),
                                       port_view(3000, 21, "node"), port_view(3000, 22, "deno")};
};

TEST_F(AnnouncePortChangesTest, EveryChangeGetsItsWebhookAndItsRowOpenedFirst) {
  announce_port_changes(detect_port_changes(previous_, current_), &webhooks_, write_rows());
  EXPECT_EQ(history(),
            (std::vector<std::string>{"opened 3000 22 deno", "opened 5432 20 postgres", "closed 443 10 nginx"}));
  // Sorting as text puts "port.closed" before "port.opened" and 3000 before 5432, so this order
  // says nothing about the order of sending.
  EXPECT_EQ(hooks(3), (std::vector<std::string>{"port.closed 443 10 nginx", "port.opened 3000 22 deno",
                                                "port.opened 5432 20 postgres"}));
  // Each delivery is recorded as the webhook service records it.
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(AnnouncePortChangesTest, EitherHalfGoesWithoutTheOther) {
  const PortChanges changes = detect_port_changes(previous_, current_);
  announce_port_changes(changes, nullptr, write_rows());
  EXPECT_EQ(history().size(), 3u);
  // An empty receiver proves something only once no delivery can still be on its way.
  EXPECT_TRUE(webhooks_.wait_idle(testing::patient(std::chrono::seconds(30))));
  EXPECT_TRUE(receiver_.seen().empty());

  // The nullptr becomes an empty PortHistorySink, so the history must stay at the three rows
  // written above.
  announce_port_changes(changes, &webhooks_, nullptr);
  EXPECT_EQ(hooks(3).size(), 3u);
  EXPECT_EQ(history().size(), 3u);

  // No change, nothing at all.
  announce_port_changes(detect_port_changes(current_, current_), &webhooks_, write_rows());
  EXPECT_TRUE(webhooks_.wait_idle(testing::patient(std::chrono::seconds(30))));
  // Both counts are running totals: three requests and three rows from the steps before, with
  // nothing added.
  EXPECT_EQ(receiver_.seen().size(), 3u);
  EXPECT_EQ(history().size(), 3u);
}

}  // namespace
}  // namespace tarnwick::core
