/*
 * Compares the JSON, query pair and path segment forms of events with exact texts. A helper builds
 * events with a constant time and host, because `WebhookEvent::make` would stamp the current ones
 * and no literal could match. The tests take a full event, then one with nothing optional, then
 * unusual `extra` values and names, and finally payloads passed straight to the pair functions.
 * The name order in the expectations comes from the sorted members of `nlohmann::json`.
 */
#include "core/webhook/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"

namespace tarnwick::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

WebhookEvent fixed(WebhookEventType type, std::uint16_t port) {
  WebhookEvent event;
  event.event_type = type;
  event.port = port;
  event.timestamp = "2024-05-01T12:00:00Z";
  event.hostname = "unknown";
  return event;
}

// Gives the two flags different values, so that a mix-up between them shows.
WebhookEvent killed() {
  return fixed(WebhookEventType::PortKilled, 3000)
      .with_process(4242, "node")
      .with_extra({{"success", true}, {"force", false}});
}

TEST(WebhookPayloadTest, KilledEventInAllThreeForms) {
  const WebhookEvent event = killed();
  EXPECT_EQ(compact_json(format_generic(event)),
            R"({"event":"port.killed","event_type":"port.killed","extra":{"force":false,"success":true},)"
            R"("hostname":"unknown","pid":4242,"port":3000,"process":"node","process_name":"node",)"
            R"("timestamp":"2024-05-01T12:00:00Z"})");
  // The path text puts success before force, while the JSON above has them the other way round,
  // sorted by name.
  EXPECT_THAT(event_to_path_segments(event),
              ElementsAre("port.killed", "port=3000 process=node pid=4242 success=true force=false"));
  EXPECT_THAT(delivery_query_pairs(format_generic(event)),
              ElementsAre(Pair("event", "port.killed"), Pair("event_type", "port.killed"),
                          Pair("extra", R"({"force":false,"success":true})"), Pair("hostname", "unknown"),
                          Pair("pid", "4242"), Pair("port", "3000"), Pair("process", "node"),
                          Pair("process_name", "node"), Pair("timestamp", "2024-05-01T12:00:00Z")));
}

TEST(WebhookPayloadTest, AbsentValuesAreNullInJsonAndMissingFromPairsAndSegments) {
  const WebhookEvent event = fixed(WebhookEventType::PortOpened, 8080);
  EXPECT_EQ(compact_json(format_generic(event)),
            R"({"event":"port.opened","event_type":"port.opened","extra":null,"hostname":"unknown",)"
            R"("pid":null,"port":8080,"process":null,"process_name":null,"timestamp":"2024-05-01T12:00:00Z"})");
  // Nine members shrink to five pairs: `extra`, `pid`, `process` and `process_name` are null and
  // drop out.
  EXPECT_THAT(delivery_query_pairs(format_generic(event)),
              ElementsAre(Pair("event", "port.opened"), Pair("event_type", "port.opened"), Pair("hostname", "unknown"),
                          Pair("port", "8080"), Pair("timestamp", "2024-05-01T12:00:00Z")));
  EXPECT_THAT(event_to_path_segments(event), ElementsAre("port.opened", "port=8080"));
}

// An array or a plain string as `extra` must still reach the JSON and the pairs; it only adds no
// flags to the segment.
TEST(WebhookPayloadTest, OnlyBooleanSuccessAndForceMembersReachThePathSegment) {
  const struct {
    nlohmann::json extra;
    const char* segment;
    const char* extra_pair;
  } cases[] = {
      {{{"success", "yes"}, {"force", 1}}, "port=1", R"({"force":1,"success":"yes"})"},
      {nlohmann::json::array({true, "x"}), "port=1", R"([true,"x"])"},
      {"plain text", "port=1", "plain text"},
      {{{"force", true}, {"other", false}}, "port=1 force=true", R"({"force":true,"other":false})"},
      {{{"nested", {{"b", 0.5}, {"a", nullptr}}}}, "port=1", R"({"nested":{"a":null,"b":0.5}})"},
  };
  for (const auto& c : cases) {
    const WebhookEvent event = fixed(WebhookEventType::PortClosed, 1).with_extra(c.extra);
    EXPECT_EQ(event_to_path_segments(event)[1], c.segment) << c.extra;
    EXPECT_EQ(format_generic(event)["extra"], c.extra);
    const auto pairs = delivery_query_pairs(format_generic(event));
    // `extra` sits at index 2, after "event" and "event_type" in name order. The size check ends
    // the test before an out-of-range access.
    ASSERT_GE(pairs.size(), 3u);
    EXPECT_THAT(pairs[2], Pair("extra", c.extra_pair));
  }
}

TEST(WebhookPayloadTest, ProcessNameGoesIntoTheSegmentUnchanged) {
  // The spaces, "=" and "/" stay as they are because encoding happens later, when the URL is
  // built.
  const WebhookEvent event = fixed(WebhookEventType::PortOpened, 5).with_process(7, "my app=x/y");
  EXPECT_EQ(event_to_path_segments(event)[1], "port=5 process=my app=x/y pid=7");
}

TEST(WebhookPayloadTest, NonObjectPayloadGivesNoPairs) {
  EXPECT_THAT(delivery_query_pairs(nlohmann::json::array({1, 2})), IsEmpty());
  EXPECT_THAT(delivery_query_pairs("text"), IsEmpty());
  EXPECT_THAT(delivery_query_pairs(nullptr), IsEmpty());
  EXPECT_THAT(delivery_query_pairs(nlohmann::json::object()), IsEmpty());
  // Numbers and booleans become their JSON text, and "c" vanishes because it is null.
  EXPECT_THAT(delivery_query_pairs({{"b", 1.5}, {"a", true}, {"c", nullptr}}),
              ElementsAre(Pair("a", "true"), Pair("b", "1.5")));
}

TEST(WebhookPayloadTest, TestRequestPairsKeepNullMembers) {
  EXPECT_THAT(test_request_query_pairs({{"b", {1, 2}}, {"a", nullptr}, {"c", "x y"}}),
              ElementsAre(Pair("a", "null"), Pair("b", "[1,2]"), Pair("c", "x y")));
  EXPECT_THAT(test_request_query_pairs(nullptr), IsEmpty());
  // The null here is an array element, not a member, so keeping nulls does not turn it into a
  // pair.
  EXPECT_THAT(test_request_query_pairs(nlohmann::json::array({nullptr})), IsEmpty());
}

}  // namespace
}  // namespace tarnwick::core
