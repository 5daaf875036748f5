#include "core/webhook/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/history/records.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/http_receiver.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/process_counts.h"
#include "testing/temp_home.h"
#include "testing/webhooks.h"

namespace tarnwick::core::webhook_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

constexpr const char* kTarget = "tarnwick_core::webhook";

TEST_F(WebhookTest, ServiceHasASenderPerEntryWithAUrlInSettingsOrder) {
  testing::LogCapture capture;
  AppConfig settings;
  auto add = [&](std::string id, std::string url, bool enabled, std::vector<std::string> events) {
    WebhookConfigEntry entry;
    entry.id = std::move(id);
    entry.name = "n";
    entry.url = std::move(url);
    entry.enabled = enabled;
    entry.events = std::move(events);
    settings.webhooks.push_back(std::move(entry));
  };
  add("blank", " \t\u3000", true, {"port.opened"});
  add("first", "http://127.0.0.1:9/a", false, {"port.opened"});
  add("second", "http://127.0.0.1:9/b", true, {"port.closed", "nope"});
  add("empty", "", true, {});

  const WebhookService service = WebhookService::from_app_config(settings, db_);
  ASSERT_THAT(service.senders(), SizeIs(2));
  EXPECT_EQ(service.senders()[0]->config().url, "http://127.0.0.1:9/a");
  EXPECT_FALSE(service.senders()[0]->config().enabled);
  EXPECT_EQ(service.senders()[1]->config().url, "http://127.0.0.1:9/b");
  EXPECT_EQ(service.senders()[0]->db(), db_);
  EXPECT_EQ(service.senders()[1]->db(), db_);
  // Only the unknown event name left a line; blank entries are skipped silently.
  const std::vector<log::Event> events = capture.wait_for(kTarget, 1);
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].message, "忽略未知 Webhook 事件订阅");
  EXPECT_EQ(testing::field_text(events[0], "webhook_id"), "second");
  EXPECT_EQ(testing::field_text(events[0], "event"), "nope");
  EXPECT_EQ(testing::field_text(events[0], "error"), "config error: 未知 Webhook 事件类型: nope");

  EXPECT_THAT(WebhookService::from_app_config(AppConfig{}, nullptr).senders(), IsEmpty());
  const WebhookSender& documented = *service.senders()[1];
  EXPECT_EQ(documented.config().initial_delay_ms, 1000u);
  EXPECT_EQ(documented.config().timeout_secs, 10u);
}

TEST_F(WebhookTest, DispatchDeliversToEverySenderInTheBackgroundAndLogsEachOutcome) {
  testing::LogCapture capture;
  testing::HttpReceiver ok;
  testing::HttpReceiver failing([](std::size_t) { return testing::Answer{500, "no"}; });
  testing::SilentPort refusing(/*listening=*/false);
  WebhookConfig filtered = config(ok.url("/filtered"));
  filtered.enabled = false;

  const WebhookService service({sender(filtered), sender(config(ok.url("/ok"))), sender(config(failing.url("/fail"))),
                                sender(config(refusing.url("/down")))});
  service.dispatch_background(killed_event());
  ASSERT_TRUE(service.wait_idle(testing::patient(30s)));

  // One line per sender, each as its delivery ends.
  const std::vector<log::Event> events = capture.events(kTarget);
  std::vector<std::pair<log::Level, std::string>> lines;
  for (const log::Event& event : events) {
    lines.emplace_back(event.level, event.message);
    EXPECT_EQ(testing::field_text(event, "event"), "port.killed");
    EXPECT_EQ(testing::field_text(event, "port"), "3000");
    if (event.level == log::Level::Warn) {
      EXPECT_EQ(testing::field_text(event, "status"), "500");
    }
    if (event.level == log::Level::Error) {
      EXPECT_THAT(testing::field_text(event, "error"),
                  StartsWith("webhook error: 重试 3 次后仍失败: webhook error: 请求失败: "));
    }
  }
  EXPECT_THAT(lines, UnorderedElementsAre(Pair(log::Level::Debug, "Webhook 投递成功"),
                                          Pair(log::Level::Debug, "Webhook 投递成功"),
                                          Pair(log::Level::Warn, "Webhook 投递失败 (HTTP 错误)"),
                                          Pair(log::Level::Error, "Webhook 投递失败")));
  // The filtered sender needs no worker: its line is there as soon as the call returns.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].message, "Webhook 投递成功");

  EXPECT_THAT(ok.seen(), SizeIs(1));
  EXPECT_EQ(ok.seen()[0].target, "/ok");
  EXPECT_THAT(failing.seen(), SizeIs(4));
  std::vector<std::string> urls;
  for (const WebhookLogEntry& row : rows()) urls.push_back(row.url);
  EXPECT_THAT(urls, UnorderedElementsAre(ok.url("/ok"), failing.url("/fail"), refusing.url("/down")));

  // A service without senders queues and logs nothing.
  capture.clear();
  WebhookService().dispatch_background(killed_event());
  EXPECT_TRUE(service.wait_idle(0ms));
  EXPECT_THAT(capture.events(kTarget), IsEmpty());
}

// The child half of the exit test: dispatches to a port that never answers, waits until the
// delivery is connected, and returns from main with the delivery still in flight.
TEST(WebhookExitTest, ChildDispatchesAndReturns) {
  const char* port = std::getenv("TARNWICK_WEBHOOK_EXIT_CHILD");
  if (port == nullptr) GTEST_SKIP() << "runs only as the child of ProgramExitsWhileDeliveriesAreInFlight";
  // Lives until the program exits, so the requests stay unanswered.
  static testing::SilentPort silent(/*listening=*/true);
  Result<std::shared_ptr<Database>> db = Database::open(DbConfig{std::filesystem::path(port) / "child.db", 2});
  ASSERT_TRUE(db);
  AppConfig settings;
  for (int i = 0; i < 3; ++i) {
    WebhookConfigEntry entry;
    entry.id = entry.name = "hook";
    entry.url = silent.url("/never");
    entry.events = {"port.killed"};
    settings.webhooks.push_back(entry);
  }
  WebhookService::from_app_config(settings, *db).dispatch_background(killed_event());
  for (int i = 0; i < 3; ++i) ASSERT_GE(::accept(silent.fd(), nullptr, nullptr), 0);
}

TEST(WebhookExitTest, ProgramExitsWhileDeliveriesAreInFlight) {
  testing::TempHome home;
  subprocess::Options options;
  options.extra_env = {"TARNWICK_WEBHOOK_EXIT_CHILD=" + home.root().string()};
  // A hang is what this guards against: far longer than the child needs.
  options.timeout = 60s;
  Result<subprocess::Output> child =
      subprocess::run(testing::self_exe(), {"--gtest_filter=WebhookExitTest.ChildDispatchesAndReturns"}, options);
  ASSERT_TRUE(child) << child.error().to_string();
  ASSERT_FALSE(child->timed_out) << "the program did not exit while its deliveries were in flight";
  EXPECT_EQ(child->status.signal, std::nullopt);
  EXPECT_EQ(child->status.code, 0) << child->stdout_text << child->stderr_text;
  EXPECT_THAT(child->stdout_text, HasSubstr("[  PASSED  ] 1 test."));

  // The child's rows stay pending: nothing finished them.
  Result<std::shared_ptr<Database>> db = Database::open(DbConfig{home.root() / "child.db", 1});
  ASSERT_TRUE(db);
  Result<std::vector<WebhookLogEntry>> logs = query_webhook_logs(**db, 10);
  ASSERT_TRUE(logs);
  ASSERT_THAT(*logs, SizeIs(3));
  for (const WebhookLogEntry& row : *logs) {
    EXPECT_EQ(row.retry_count, 0);
    EXPECT_EQ(row.completed_at, std::nullopt);
  }
}

// A burst of 1,000 port changes to five webhooks: deliveries run on the shared workers only,
// and what the queue cannot hold is dropped with a warning naming the event and the webhook.
TEST_F(WebhookTest, BurstStaysWithinTheWorkersAndDropsWhatTheQueueCannotHold) {
  constexpr std::size_t kEvents = 1000;
  constexpr std::size_t kWebhooks = 5;
  // Threads besides the workers that a delivery may bring: none are expected, one is allowed.
  constexpr std::size_t kSlack = 1;
  const WebhookWorkers& workers = *WebhookWorkers::shared();

  // The hung receiver first, while the workers are not started yet: its bound is the tighter.
  for (const bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "receivers that answer" : "a port that never answers");
    testing::LogCapture capture(log::Level::Debug);
    std::vector<std::unique_ptr<testing::HttpReceiver>> receivers;
    const testing::SilentPort silent(/*listening=*/true);
    std::vector<std::shared_ptr<const WebhookSender>> senders;
    for (std::size_t i = 0; i < kWebhooks; ++i) {
      if (answering) receivers.push_back(std::make_unique<testing::HttpReceiver>());
      WebhookConfig settings = config(answering ? receivers.back()->url("/") : silent.url("/" + std::to_string(i)));
      settings.name = "hook-" + std::to_string(i);
      // A hung delivery holds its worker for one short attempt.
      if (!answering) settings.max_retries = 0;
      Result<WebhookSender> made = WebhookSender::make(std::move(settings), answering ? 5s : 50ms);
      ASSERT_TRUE(made) << made.error().to_string();
      senders.push_back(std::make_shared<const WebhookSender>(std::move(*made)));
    }
    // A first answer shows that each receiver runs, with all of its own threads started.
    if (answering) {
      for (const auto& sender : senders) ASSERT_TRUE(sender->send_internal(killed_event()));
    }
    const WebhookService service(senders);

    const std::size_t bound = testing::thread_count() + workers.worker_count() + kSlack;
    std::size_t peak = 0;
    for (std::size_t i = 0; i < kEvents; ++i) {
      WebhookEvent event = killed_event();
      event.event_type = WebhookEventType::PortOpened;
      event.port = static_cast<std::uint16_t>(20000 + i);
      service.dispatch_background(std::move(event));
      if (i % 50 == 0) peak = std::max(peak, testing::thread_count());
    }
    const auto deadline = std::chrono::steady_clock::now() + testing::patient(60s);
    while (!service.wait_idle(5ms) && std::chrono::steady_clock::now() < deadline) {
      peak = std::max(peak, testing::thread_count());
    }
    ASSERT_TRUE(service.wait_idle(0ms));
    EXPECT_LE(peak, bound);
    EXPECT_LE(testing::thread_count(), bound);

    std::size_t delivered = 0;
    std::size_t dropped = 0;
    for (const log::Event& event : capture.events(kTarget)) {
      if (event.message == "Webhook 投递队列已满，已丢弃本次投递") {
        ++dropped;
        EXPECT_EQ(event.level, log::Level::Warn);
        EXPECT_EQ(testing::field_text(event, "event"), "port.opened");
        EXPECT_THAT(testing::field_text(event, "webhook"), StartsWith("hook-"));
        EXPECT_THAT(testing::field_text(event, "url"), StartsWith("http://127.0.0.1:"));
      } else {
        ++delivered;
        EXPECT_EQ(event.message, answering ? "Webhook 投递成功" : "Webhook 投递失败");
      }
    }
    EXPECT_EQ(delivered + dropped, kEvents * kWebhooks);
    if (answering) {
      std::size_t seen = 0;
      for (const auto& receiver : receivers) seen += receiver->seen().size();
      EXPECT_EQ(seen, delivered + kWebhooks);
    } else {
      // Every attempt holds a worker until it times out, so most of the burst finds the
      // queue full.
      EXPECT_GT(dropped, kEvents * kWebhooks / 2);
    }
  }
}

}  // namespace
}  // namespace tarnwick::core::webhook_test
