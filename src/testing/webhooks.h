/*
 * A test gets settings from config(), passes them to sender(), and reads the webhook log with
 * rows(). The sender and rows() work on the same db_, which SetUp opens in the fixture's temporary
 * home before the test body runs.
 */
#pragma once

// What the webhook tests share: an event with every field set, and a fixture with a real
// history database and senders with short timings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/history/database.h"
#include "core/history/records.h"
#include "core/webhook/sender.h"
#include "testing/temp_home.h"

namespace tarnwick::core::webhook_test {

using namespace std::chrono_literals;

// The values are fixed, timestamp included, so a test can compare what is made of the event with
// literal text.
inline WebhookEvent killed_event() {
  WebhookEvent event;
  event.event_type = WebhookEventType::PortKilled;
  event.port = 3000;
  event.timestamp = "2024-05-01T12:00:00Z";
  event.hostname = "unknown";
  return event.with_process(4242, "node").with_extra({{"success", true}, {"force", false}});
}

class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<Database>> db = Database::open(DbConfig{home_.root() / "history.db", 2});
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = *db;
  }

  // The settings of an entry that takes every event, with millisecond retry delays.
  static WebhookConfig config(const std::string& url, const std::string& method = "POST",
                              const std::string& param_type = "query") {
    WebhookConfigEntry entry;
    entry.id = "hook-id";
    entry.name = "hook";
    entry.url = url;
    entry.method = method;
    entry.param_type = param_type;
    entry.events = {"port.opened", "port.closed", "port.killed", "port.crashed", "idle.terminated", "traffic.alert"};
    WebhookConfig result = WebhookConfig::from_entry(entry);
    // Set after from_entry, so that it replaces whatever delay the settings were built with.
    result.initial_delay_ms = 1;
    return result;
  }

  std::shared_ptr<const WebhookSender> sender(WebhookConfig settings, std::chrono::milliseconds timeout = 5s) {
    Result<WebhookSender> made = WebhookSender::make(std::move(settings), timeout);
    // EXPECT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(made) << made.error().to_string();
    return std::make_shared<const WebhookSender>(std::move(*made).with_db(db_));
  }

  // Asks for at most 100 entries. A failed query fails the test but gives an empty list, so the
  // caller can go on.
  std::vector<WebhookLogEntry> rows() {
    Result<std::vector<WebhookLogEntry>> logs = query_webhook_logs(*db_, 100);
    EXPECT_TRUE(logs) << logs.error().to_string();
    return logs ? *logs : std::vector<WebhookLogEntry>{};
  }

  // Declared before db_ and so destroyed after it: the fixture drops its hold on the database
  // before the home goes.
  testing::TempHome home_;
  std::shared_ptr<Database> db_;
};

}  // namespace tarnwick::core::webhook_test
