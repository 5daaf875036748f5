/*
 * Checks how a settings entry becomes a webhook configuration and which events that configuration
 * lets through. Each test builds its entries with one helper, changes only the fields under test
 * and reads the result of `from_entry`, so conversion and filtering are covered together.
 */
#include "core/webhook/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Leaves `enabled`, the method and the parameter form at the record's own defaults.
WebhookConfigEntry entry(std::vector<std::string> events) {
  WebhookConfigEntry e;
  e.id = "id-1";
  e.name = "hook";
  e.url = " http://example.invalid/hook ";
  e.events = std::move(events);
  return e;
}

// The debug line for a skipped name is checked with the service, which builds these.
TEST(WebhookConfigTest, KnownEventsFormASetAndUnknownOnesAreSkipped) {
  // The first two names are one kind, so the set holds one element; "Port.Closed" fails on its
  // capitals, which is why `PortClosed` is refused below.
  const WebhookConfig config = WebhookConfig::from_entry(entry({"port.opened", "port_opened", "Port.Closed"}));
  EXPECT_THAT(config.events, ElementsAre(WebhookEventType::PortOpened));
  EXPECT_TRUE(config.should_send(WebhookEventType::PortOpened, 1));
  EXPECT_TRUE(config.should_send(WebhookEventType::PortOpened, 65535));
  EXPECT_FALSE(config.should_send(WebhookEventType::PortClosed, 1));
}

TEST(WebhookConfigTest, CopiesTheEntryAndFixesTheRetryPolicy) {
  const WebhookConfig config = WebhookConfig::from_entry(entry({}));
  EXPECT_EQ(config.name, "hook");
  EXPECT_EQ(config.url, " http://example.invalid/hook ");  // not trimmed
  EXPECT_TRUE(config.enabled);
  // The helper sets neither this nor the parameter form, so both expectations rest on the defaults
  // of `WebhookConfigEntry`.
  EXPECT_EQ(config.method, "POST");
  EXPECT_EQ(config.param_type, "query");
  EXPECT_EQ(config.max_retries, 3u);
  EXPECT_EQ(config.initial_delay_ms, 1000u);
  EXPECT_EQ(config.max_delay_ms, 30000u);
  EXPECT_EQ(config.backoff_multiplier, 2.0);
  EXPECT_EQ(config.timeout_secs, 10u);
}

// Trimming must cover Unicode spaces such as U+00A0 and U+3000, and changing case may lengthen the
// text: six letters become the seven of "STRASSE".
TEST(WebhookConfigTest, MethodAndParameterFormAreTrimmedAndCaseFolded) {
  const struct {
    const char* method;
    const char* param_type;
    const char* want_method;
    const char* want_param_type;
  } cases[] = {
      {"  post\t", " Query\n", "POST", "query"},
      {"\u00a0get\u3000", "\vPATH\r", "GET", "path"},
      {"", "", "", ""},
      {"stra\u00dfe", "\u0130", "STRASSE", "i\u0307"},  // full mappings, not one-to-one
  };
  for (const auto& c : cases) {
    WebhookConfigEntry e = entry({});
    e.method = c.method;
    e.param_type = c.param_type;
    const WebhookConfig config = WebhookConfig::from_entry(e);
    EXPECT_EQ(config.method, c.want_method) << c.method;
    EXPECT_EQ(config.param_type, c.want_param_type) << c.param_type;
  }
}

TEST(WebhookConfigTest, DisabledOrUnsubscribedWebhookReceivesNothing) {
  WebhookConfigEntry disabled = entry({"port.opened", "port.closed"});
  disabled.enabled = false;
  // This one is enabled, so only its empty set blocks events, while the other is subscribed but
  // switched off.
  const WebhookConfig none = WebhookConfig::from_entry(entry({"nothing", "known"}));
  EXPECT_THAT(none.events, IsEmpty());
  for (WebhookEventType type :
       {WebhookEventType::PortOpened, WebhookEventType::PortClosed, WebhookEventType::TrafficAlert}) {
    EXPECT_FALSE(WebhookConfig::from_entry(disabled).should_send(type, 80));
    EXPECT_FALSE(none.should_send(type, 80));
  }
}

}  // namespace
}  // namespace tarnwick::core
