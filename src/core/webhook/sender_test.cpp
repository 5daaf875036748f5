/*
 * Checks the retry delays and then whole deliveries against local receivers, comparing three views
 * of each one: the returned response or error, the requests the receiver saw, and the rows left in
 * the log. The request tests mostly call send_internal for a single attempt, while the retry and
 * row tests go through send_with_retry. Receivers answer by request number n, counted from 0,
 * which is how a test scripts a failure followed by a success.
 */
#include "core/webhook/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/history/records.h"
#include "testing/http_receiver.h"
#include "testing/webhooks.h"

namespace tarnwick::core::webhook_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Compact JSON with its keys in alphabetical order. The comparison is on exact text, so a new key,
// a changed order or added spacing in the payload fails it. The event name and the process name
// each appear under two keys.
constexpr const char* kKilledJson =
    R"({"event":"port.killed","event_type":"port.killed","extra":{"force":false,"success":true},)"
    R"("hostname":"unknown","pid":4242,"port":3000,"process":"node","process_name":"node",)"
    R"("timestamp":"2024-05-01T12:00:00Z"})";

TEST(WebhookRetryDelayTest, DoublesFromTheInitialDelayUpToTheCap) {
  // Relies on the default settings, so changing a default for the delays breaks this test as well.
  WebhookConfig documented;
  EXPECT_EQ(retry_delay(documented, 1), 1000ms);
  EXPECT_EQ(retry_delay(documented, 2), 2000ms);
  EXPECT_EQ(retry_delay(documented, 3), 4000ms);
  // Uncapped, this would be 1000 * 2^5 = 32000 ms.
  EXPECT_EQ(retry_delay(documented, 6), 30000ms);

  WebhookConfig odd;
  odd.initial_delay_ms = 333;
  odd.backoff_multiplier = 1.5;
  odd.max_delay_ms = 700;
  EXPECT_EQ(retry_delay(odd, 2), 499ms);  // 499.5 cut to whole milliseconds
  // 333 * 1.5^2 = 749.25, which is above the cap of 700.
  EXPECT_EQ(retry_delay(odd, 3), 700ms);
  // pow yields NaN here, and every comparison with NaN is false, so the cap has to be what the
  // false branch picks.
  odd.backoff_multiplier = std::nan("");
  EXPECT_EQ(retry_delay(odd, 2), 700ms);
}

TEST_F(WebhookTest, GetCarriesTheEventAsFormEncodedQueryPairsAfterTheUrlsOwnQuery) {
  testing::HttpReceiver receiver;
  // The name mixes characters that would split or alter a query if left raw: & becomes %26, =
  // becomes %3D, + becomes %2B and % becomes %25, while a space turns into a plus sign.
  WebhookEvent event = killed_event().with_process(4242, "my app&x=1/é+%");
  event.hostname = "host name";
  Result<WebhookResponse> response =
      sender(config(receiver.url("/hook?a=1#part"), " get ", "query"))->send_with_retry(event);
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(*response, (WebhookResponse{true, 200, "ok", std::nullopt}));

  const std::vector<testing::Seen> seen = receiver.seen();
  ASSERT_THAT(seen, SizeIs(1));
  EXPECT_EQ(seen[0].method, "GET");
  // The URL's own a=1 stays first and the payload's keys follow in alphabetical order; the nested
  // extra object travels as encoded JSON text in one value.
  EXPECT_EQ(seen[0].target,
            "/hook?a=1&event=port.killed&event_type=port.killed&extra=%7B%22force%22%3Afalse%2C%22success%22%3Atrue%7D"
            "&hostname=host+name&pid=4242&port=3000&process=my+app%26x%3D1%2F%C3%A9%2B%25"
            "&process_name=my+app%26x%3D1%2F%C3%A9%2B%25&timestamp=2024-05-01T12%3A00%3A00Z");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_FALSE(seen[0].headers.count("Content-Type"));

  // Any parameter form but "path" means query pairs; a URL without a query gains one.
  testing::HttpReceiver plain;
  ASSERT_TRUE(sender(config(plain.url("/h"), "GET", "whatever"))->send_internal(killed_event()));
  EXPECT_THAT(plain.seen()[0].target, StartsWith("/h?event=port.killed&event_type=port.killed&extra="));
}

// The first added segment is the event name, the second a list of details joined by spaces. Unlike
// the query form, a space becomes %20 here and the equals signs stay readable.
TEST_F(WebhookTest, GetWithPathFormAppendsTwoEncodedSegments) {
  testing::HttpReceiver receiver;
  // The first case drops the trailing slash and the fragment but keeps the query behind the new
  // segments. In the second, a literal %2F in the name becomes %252F, so decoding gives the name
  // back, and a null extra removes success and force. The third drops the empty segments between
  // doubled slashes.
  const struct {
    std::string path;
    WebhookEvent event;
    std::string target;
  } cases[] = {
      {"/hook/?x=1#frag", killed_event(),
       "/hook/port.killed/port=3000%20process=node%20pid=4242%20success=true%20force=false?x=1"},
      {"", killed_event().with_process(1, "a/b?c#d;e%2F").with_extra(nullptr),
       "/port.killed/port=3000%20process=a%2Fb%3Fc%23d%3Be%252F%20pid=1"},
      // The URL's own segments are kept in the encoded form they were given in.
      {"//my%20hook//deep/", killed_event().with_extra(nullptr).with_process(9, "é"),
       "/my%20hook/deep/port.killed/port=3000%20process=%C3%A9%20pid=9"},
  };
  for (const auto& c : cases) {
    // " Path " also shows that the parameter form is trimmed and lower-cased before it is
    // compared.
    ASSERT_TRUE(sender(config(receiver.url(c.path), "GET", " Path "))->send_internal(c.event)) << c.path;
  }
  const std::vector<testing::Seen> seen = receiver.seen();
  ASSERT_THAT(seen, SizeIs(3));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, cases[i].target);
    EXPECT_EQ(seen[i].body, "");
  }
}

TEST_F(WebhookTest, OtherMethodsSendTheJsonBodyToTheUrlAsConfigured) {
  testing::HttpReceiver receiver;
  const char* methods[] = {"POST", " post\t", "put", "Patch", "DELETE"};
  for (const char* method : methods) {
    // The parameter form "path" applies to GET alone, so here it must leave the address untouched,
    // including its trailing slash and query.
    ASSERT_TRUE(sender(config(receiver.url("/in/?a=1"), method, "path"))->send_internal(killed_event())) << method;
  }
  const std::vector<testing::Seen> seen = receiver.seen();
  ASSERT_THAT(seen, SizeIs(5));
  const char* sent[] = {"POST", "POST", "PUT", "PATCH", "DELETE"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, sent[i]);
    EXPECT_EQ(seen[i].target, "/in/?a=1");
    EXPECT_EQ(seen[i].body, kKilledJson) << sent[i];
    auto type = seen[i].headers.find("Content-Type");
    ASSERT_NE(type, seen[i].headers.end());
    EXPECT_EQ(type->second, "application/json");
    // Nothing of our own beyond the body's type.
    EXPECT_FALSE(seen[i].headers.count("Accept"));
    EXPECT_FALSE(seen[i].headers.count("Expect"));
    EXPECT_FALSE(seen[i].headers.count("User-Agent"));
  }

  // HEAD gets its answer without waiting for a body that never comes.
  Result<WebhookResponse> head = sender(config(receiver.url("/in"), "head"), 2s)->send_internal(killed_event());
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->status_code, 200);
  EXPECT_EQ(receiver.seen().back().method, "HEAD");
}

TEST_F(WebhookTest, SenderThatDoesNotWantTheEventSendsAndRecordsNothing) {
  testing::HttpReceiver receiver;
  WebhookConfig only_opened = config(receiver.url("/"));
  only_opened.events = {WebhookEventType::PortOpened};
  WebhookConfig disabled = config(receiver.url("/"));
  disabled.enabled = false;
  // One sender refuses by event type and the other by being disabled; both must give the same
  // filtered response, which counts as a success without a status.
  for (const WebhookConfig& settings : {only_opened, disabled}) {
    Result<WebhookResponse> response = sender(settings)->send_with_retry(killed_event());
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, (WebhookResponse{true, std::nullopt, std::nullopt, "事件被过滤"}));
  }
  EXPECT_THAT(receiver.seen(), IsEmpty());
  EXPECT_THAT(rows(), IsEmpty());
}

TEST_F(WebhookTest, FailingTwiceThenSucceedingTakesThreeAttemptsAndCompletesTheRow) {
  // Requests 0 and 1 get a 500 and request 2 gets the 201, so the default retries are not used up.
  testing::HttpReceiver receiver([](std::size_t n) {
    return n < 2 ? testing::Answer{500, "boom " + std::to_string(n)} : testing::Answer{201, "made"};
  });
  Result<WebhookResponse> response = sender(config(receiver.url("/hook")))->send_with_retry(killed_event());
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(*response, (WebhookResponse{true, 201, "made", std::nullopt}));
  EXPECT_THAT(receiver.seen(), SizeIs(3));

  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  EXPECT_EQ(logs[0].event_type, "port.killed");
  EXPECT_EQ(logs[0].port, 3000);
  EXPECT_EQ(logs[0].process_name, "node");
  EXPECT_EQ(logs[0].url, receiver.url("/hook"));
  EXPECT_EQ(logs[0].status_code, 201);
  EXPECT_EQ(logs[0].response, "made");
  // Completing the row keeps the error of the last failed attempt, and the retry count of 2 was
  // written just before the third request.
  EXPECT_EQ(logs[0].error_message, "HTTP 500");
  EXPECT_EQ(logs[0].retry_count, 2);
  EXPECT_NE(logs[0].created_at, std::nullopt);
  EXPECT_NE(logs[0].completed_at, std::nullopt);
}

TEST_F(WebhookTest, ReceiverThatAlwaysFailsEndsWithItsLastAnswerAndAFailedRow) {
  testing::HttpReceiver receiver([](std::size_t n) { return testing::Answer{500, "boom " + std::to_string(n)}; });
  WebhookEvent event = killed_event();
  // A missing process name has to reach the row as null, not as an empty string.
  event.process_name.reset();
  Result<WebhookResponse> response = sender(config(receiver.url("/hook")))->send_with_retry(event);
  ASSERT_TRUE(response) << response.error().to_string();
  // Three retries make four requests, numbered 0 to 3, so the body of the last one is "boom 3". An
  // answered failure comes back as a response, not as an Error.
  EXPECT_EQ(*response, (WebhookResponse{false, 500, "boom 3", std::nullopt}));
  EXPECT_THAT(receiver.seen(), SizeIs(4));

  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  EXPECT_EQ(logs[0].process_name, std::nullopt);
  EXPECT_EQ(logs[0].status_code, 500);
  EXPECT_EQ(logs[0].response, "boom 3");
  EXPECT_EQ(logs[0].error_message, "HTTP 500");
  EXPECT_EQ(logs[0].retry_count, 3);
  EXPECT_EQ(logs[0].completed_at, std::nullopt);
}

TEST_F(WebhookTest, ReceiverThatNeverAnswersTimesOutEveryAttempt) {
  testing::SilentPort silent(/*listening=*/true);
  // The 200 ms limit applies to each attempt separately; the waits between attempts come on top of
  // it.
  Result<WebhookResponse> response = sender(config(silent.url("/hook")), 200ms)->send_with_retry(killed_event());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), Error::Kind::Webhook);

  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  ASSERT_TRUE(logs[0].error_message);
  EXPECT_THAT(*logs[0].error_message, StartsWith("webhook error: 请求失败: "));
  // Without its first letter the text matches both "Timed out" and "timed out".
  EXPECT_THAT(*logs[0].error_message, HasSubstr("imed out"));
  // The returned error wraps the same last error text that the row stores, so the two can be
  // compared directly.
  EXPECT_EQ(response.error().to_string(), "webhook error: 重试 3 次后仍失败: " + *logs[0].error_message);
  EXPECT_EQ(logs[0].retry_count, 3);
  EXPECT_EQ(logs[0].status_code, std::nullopt);
  EXPECT_EQ(logs[0].response, std::nullopt);
  EXPECT_EQ(logs[0].completed_at, std::nullopt);
}

TEST_F(WebhookTest, RefusedConnectionsFailEveryAttempt) {
  testing::SilentPort refusing(/*listening=*/false);
  Result<WebhookResponse> response = sender(config(refusing.url("/hook")))->send_with_retry(killed_event());
  ASSERT_FALSE(response);
  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  ASSERT_TRUE(logs[0].error_message);
  EXPECT_THAT(*logs[0].error_message, StartsWith("webhook error: 请求失败: "));
  EXPECT_EQ(response.error().to_string(), "webhook error: 重试 3 次后仍失败: " + *logs[0].error_message);
  EXPECT_EQ(logs[0].retry_count, 3);
  // No attempt was answered, so there is no status to store, unlike a row that ends after an HTTP
  // 500.
  EXPECT_EQ(logs[0].status_code, std::nullopt);
}

TEST_F(WebhookTest, AnUnansweredAttemptKeepsTheEarlierAnswer) {
  testing::HttpReceiver receiver([](std::size_t n) {
    // Only request 0 is answered; each later one hangs until the 300 ms limit ends it.
    return n == 0 ? testing::Answer{503, "busy"} : testing::Answer{.hang = true};
  });
  Result<WebhookResponse> response = sender(config(receiver.url("/")), 300ms)->send_with_retry(killed_event());
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(*response, (WebhookResponse{false, 503, "busy", std::nullopt}));

  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  // The row mixes two attempts on purpose: the error text is from the last one, while status and
  // body are from the only one that got an answer.
  EXPECT_THAT(logs[0].error_message, Optional(StartsWith("webhook error: 请求失败: ")));
  EXPECT_EQ(logs[0].status_code, 503);
  EXPECT_EQ(logs[0].response, "busy");
  EXPECT_EQ(logs[0].retry_count, 3);
}

TEST_F(WebhookTest, BadMethodOrUrlFailsEachAttemptWithItsOwnText) {
  testing::HttpReceiver receiver;
  // The method is checked before the address, so the first two cases pair a bad method with a good
  // URL. A leading space makes a URL invalid, since the address is not trimmed as the method is.
  // The ftp address passes the URL check and fails only when the request is sent, hence the
  // webhook error in place of a config error.
  const struct {
    std::string url;
    std::string method;
    std::string text;
  } cases[] = {
      {receiver.url("/"), "GE T", "config error: 无效的 HTTP method: GE T"},
      {receiver.url("/"), " ", "config error: 无效的 HTTP method: "},
      {"not a url", "POST", "config error: 无效的 Webhook URL: "},
      {"mailto:someone@example.invalid", "GET", "config error: 无效的 Webhook URL: "},
      {" " + receiver.url("/"), "POST", "config error: 无效的 Webhook URL: "},
      {std::string("http://127.0.0.1/\0x", 18), "POST", "config error: 无效的 Webhook URL: "},
      {"ftp://127.0.0.1:9/x", "POST", "webhook error: 请求失败: "},
  };
  for (const auto& c : cases) {
    Result<WebhookResponse> attempt = sender(config(c.url, c.method, "path"))->send_internal(killed_event());
    ASSERT_FALSE(attempt) << c.url;
    EXPECT_THAT(attempt.error().to_string(), StartsWith(c.text)) << c.url;
  }
  EXPECT_THAT(receiver.seen(), IsEmpty());

  // Such a failure is retried like any other and ends in the row.
  Result<WebhookResponse> delivery = sender(config(receiver.url("/"), "GE T"))->send_with_retry(killed_event());
  ASSERT_FALSE(delivery);
  EXPECT_EQ(delivery.error().to_string(), "webhook error: 重试 3 次后仍失败: config error: 无效的 HTTP method: GE T");
  const std::vector<WebhookLogEntry> logs = rows();
  ASSERT_THAT(logs, SizeIs(1));
  EXPECT_EQ(logs[0].error_message, "config error: 无效的 HTTP method: GE T");
  EXPECT_EQ(logs[0].retry_count, 3);
}

TEST_F(WebhookTest, WithoutADatabaseDeliveriesWriteNothing) {
  testing::HttpReceiver receiver([](std::size_t n) { return testing::Answer{n == 0 ? 500 : 200, "x"}; });
  WebhookConfig settings = config(receiver.url("/"));
  // Built without with_db, so db() stays null and send_with_retry skips every row update,
  // including the one between the 500 and the 200.
  Result<WebhookSender> bare = WebhookSender::make(settings, 5s);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->db(), nullptr);
  Result<WebhookResponse> response = bare->send_with_retry(killed_event());
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->success);
  EXPECT_THAT(receiver.seen(), SizeIs(2));
  EXPECT_THAT(rows(), IsEmpty());
}

}  // namespace
}  // namespace tarnwick::core::webhook_test
