/*
 * Pins down event names, timestamp text, host name lookup and the copying builders. Names and
 * timestamps run from tables of inputs and exact results. The host name test changes environment
 * variables step by step and builds a new event each time, so its order matters: later
 * expectations depend on variables set earlier.
 */
#include "core/webhook/event.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

TEST(WebhookEventTypeTest, ParsesDottedAndSecondNamesExactly) {
  const struct {
    const char* text;
    WebhookEventType type;
  } accepted[] = {
      {"port.opened", WebhookEventType::PortOpened},         {"port_opened", WebhookEventType::PortOpened},
      {"port.closed", WebhookEventType::PortClosed},         {"port_closed", WebhookEventType::PortClosed},
      {"port.killed", WebhookEventType::PortKilled},         {"port_killed", WebhookEventType::PortKilled},
      {"port.crashed", WebhookEventType::PortCrashed},       {"port_crashed", WebhookEventType::PortCrashed},
      {"idle.terminated", WebhookEventType::IdleTerminated}, {"idle_terminated", WebhookEventType::IdleTerminated},
      {"traffic.alert", WebhookEventType::TrafficAlert},     {"bandwidth_threshold", WebhookEventType::TrafficAlert},
  };
  for (const auto& [text, type] : accepted) {
    Result<WebhookEventType> parsed = parse_webhook_event_type(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, type) << text;
  }
  EXPECT_EQ(to_string(WebhookEventType::TrafficAlert), "traffic.alert");
  EXPECT_EQ(to_string(WebhookEventType::IdleTerminated), "idle.terminated");

  // "traffic_alert" is refused because the second name of that kind is "bandwidth_threshold", not
  // the dotted name with an underscore.
  for (const char* text : {"Port.Opened", "PORT.OPENED", " port.opened", "port.opened ", "traffic_alert", ""}) {
    Result<WebhookEventType> parsed = parse_webhook_event_type(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::ConfigError);
  }
  EXPECT_EQ(parse_webhook_event_type("foo").error().to_string(), "config error: 未知 Webhook 事件类型: foo");
}

// The rows cover the clamping of -5 to the epoch, 29 February in 2000 and 2024, and a moment past
// 32 bits: 13000000000 exceeds 4294967295. The row 1709251199 is the last second of its day, so
// one more would move to 1 March.
TEST(WebhookEventTest, TimestampFollowsTheGregorianCalendarInUtc) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-5, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
      {4102444800, "2100-01-01T00:00:00Z"}, {13000000000, "2381-12-14T23:06:40Z"}, {1714564800, "2024-05-01T12:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(webhook_timestamp(seconds), text) << seconds;
}

TEST(WebhookEventTest, HostNameIsReadAfreshForEveryEvent) {
  testing::TempHome home;
  home.unset("HOSTNAME");
  home.unset("HOST");
  EXPECT_EQ(WebhookEvent::make(WebhookEventType::PortOpened, 1).hostname, "unknown");

  // `HOST` counts here because `HOSTNAME` is unset; it stays set to the end, so that the last step
  // can fall back to it.
  home.set("HOST", "from-host");
  EXPECT_EQ(WebhookEvent::make(WebhookEventType::PortOpened, 1).hostname, "from-host");

  // An empty value still counts as set and hides "from-host".
  home.set("HOSTNAME", "");
  EXPECT_EQ(WebhookEvent::make(WebhookEventType::PortOpened, 1).hostname, "");

  home.set("HOSTNAME", "box-1");
  EXPECT_EQ(WebhookEvent::make(WebhookEventType::PortOpened, 1).hostname, "box-1");

  // A value that is not UTF-8 does not count as set.
  home.set("HOSTNAME", "bad\xff");
  EXPECT_EQ(WebhookEvent::make(WebhookEventType::PortOpened, 1).hostname, "from-host");
}

TEST(WebhookEventTest, NewEventCarriesNowAndNothingOptional) {
  const WebhookEvent event = WebhookEvent::make(WebhookEventType::PortKilled, 3000);
  EXPECT_EQ(event.event_type, WebhookEventType::PortKilled);
  EXPECT_EQ(event.port, 3000);
  EXPECT_EQ(event.timestamp.size(), 20u);
  // Comparing as text works because the fields have fixed widths, largest unit first; it needs a
  // system clock at 2024 or later.
  EXPECT_GE(event.timestamp, "2024-");
  EXPECT_EQ(event.pid, std::nullopt);
  EXPECT_EQ(event.process_name, std::nullopt);
  EXPECT_EQ(event.extra, std::nullopt);
}

TEST(WebhookEventTest, BuildersReplaceEarlierValues) {
  const WebhookEvent base = WebhookEvent::make(WebhookEventType::PortOpened, 80);
  // The second call of each builder replaces the first value outright: the array is not merged
  // into {"a": 1}.
  const WebhookEvent event = base.with_process(1, "first")
                                 .with_process(2, "second")
                                 .with_extra({{"a", 1}})
                                 .with_extra(nlohmann::json::array({1, 2}));
  EXPECT_EQ(event.pid, 2u);
  EXPECT_EQ(event.process_name, "second");
  EXPECT_EQ(event.extra, nlohmann::json::array({1, 2}));
  EXPECT_EQ(base.pid, std::nullopt);  // the original is unchanged
}

}  // namespace
}  // namespace tarnwick::core
