/*
 * Runs the webhook test command through the test application and compares two sides: the request
 * as a local receiver saw it, and the reply the caller gets. A receiver's callback takes the index
 * of the request, so one receiver can give different answers in turn. Silent ports stand for
 * addresses that yield no HTTP answer, which is where the reply turns into an error.
 */
#include "desktop/commands/test_webhook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "testing/desktop_app.h"
#include "testing/http_receiver.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test request, against a real receiver.
class WebhookTestCommand : public ::testing::Test {
 protected:
  gui::Reply call(const std::string& name, Json args) { return *app_.call(name, std::move(args)); }
  gui::Reply send(const std::string& url, Json method, Json payload) {
    // A null `method` is passed on as JSON null, which the command treats as no method given;
    // leaving the member out altogether needs `call`.
    return call("test_webhook", {{"url", url}, {"method", std::move(method)}, {"payload", std::move(payload)}});
  }

  testing::TestApp app_;
};

TEST_F(WebhookTestCommand, MissingPayloadOrUrlIsAnArgumentError) {
  // In turn: payload missing, url missing, and a method that is a number. A payload that is
  // present but null is accepted, as the later tests show, so only its absence counts as an error
  // here.
  for (const Json& args : {Json{{"url", "http://127.0.0.1:9/"}}, Json{{"payload", nullptr}},
                           Json{{"url", "u"}, {"method", 1}, {"payload", nullptr}}}) {
    EXPECT_THAT(call("test_webhook", args).body, StartsWith("invalid args `")) << args;
  }
}

TEST_F(WebhookTestCommand, GetCarriesAnObjectAsEncodedQueryPairs) {
  testing::HttpReceiver receiver;
  const Json payload{{"port", 8080}, {"event", "port.opened"}, {"a b/c", "é"}, {"n", nullptr}, {"l", {1, 2}},
                     {"t", true}};
  // The pairs come sorted by key because nlohmann's default object is ordered by key, not by
  // insertion. Values that are not strings appear as their compact JSON, so the list {1, 2}
  // becomes "[1,2]" and then "%5B1%2C2%5D", and null becomes the word "null".
  const std::string pairs = "a%20b%2Fc=%C3%A9&event=port.opened&l=%5B1%2C2%5D&n=null&port=8080&t=true";
  struct Case {
    std::string path;
    Json payload;
    std::string target;
  };
  // "/hook?" already holds a "?", so "&" is added even with nothing before it, giving
  // "/hook?&x=1". An empty object, a list, null and a bare string give no pairs and leave the
  // target untouched.
  const Case cases[] = {
      {"/hook", payload, "/hook?" + pairs},
      {"/hook?k=v", payload, "/hook?k=v&" + pairs},
      {"/hook?", {{"x", "1"}}, "/hook?&x=1"},
      {"/hook", Json::object(), "/hook"},
      {"/hook", {1, 2}, "/hook"},
      {"/hook", nullptr, "/hook"},
      {"/hook", "text", "/hook"},
  };
  for (const Case& c : cases) {
    // The lower-case "get" also proves that the method is upper-cased before it is compared.
    auto reply = send(receiver.url(c.path), "get", c.payload);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"response":"ok","statusCode":200,"success":true})"));
    const auto seen = receiver.seen().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.target) << c.payload;
    EXPECT_EQ(seen.body, "");
  }
}

TEST_F(WebhookTestCommand, OtherMethodsSendThePayloadAsJson) {
  testing::HttpReceiver receiver;
  struct Case {
    Json method;
    std::string sent;
  };
  // Methods are upper-cased but not trimmed: "get " becomes "GET ", which is not "GET", so the
  // payload goes out as a POST body instead of a query. HEAD and OPTIONS fall back to POST in the
  // same way.
  const Case cases[] = {
      {nullptr, "POST"}, {"post", "POST"},    {"put", "PUT"},    {"Patch", "PATCH"}, {"delete", "DELETE"},
      {"HEAD", "POST"},  {"options", "POST"}, {" post", "POST"}, {"get ", "POST"},   {"", "POST"},
  };
  for (const Case& c : cases) {
    auto reply = send(receiver.url("/hook"), c.method, {{"port", 3000}, {"event", "port.killed"}});
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto seen = receiver.seen().back();
    EXPECT_EQ(seen.method, c.sent) << c.method;
    EXPECT_EQ(seen.target, "/hook") << c.method;
    // The payload was given with "port" first; sorted keys put "event" first in the body.
    EXPECT_EQ(seen.body, R"({"event":"port.killed","port":3000})") << c.method;
    EXPECT_EQ(seen.headers.find("Content-Type")->second, "application/json");
    // With "Expect: 100-continue" a client may wait for the server's go-ahead before it sends the
    // body, so the header must not appear.
    EXPECT_EQ(seen.headers.count("Expect"), 0u);
  }
  // Here the method member is missing rather than null, and the result is POST as well. The
  // payload {1} is a one-element list, sent whole as "[1]".
  ASSERT_TRUE(call("test_webhook", {{"url", receiver.url("/absent")}, {"payload", {1}}}).ok);
  EXPECT_EQ(receiver.seen().back().method, "POST");
  EXPECT_EQ(receiver.seen().back().body, "[1]");
  ASSERT_TRUE(send(receiver.url("/hook"), "put", nullptr).ok);
  EXPECT_EQ(receiver.seen().back().body, "null");
  // A bare string is sent as a JSON string, so its quotes are part of the body.
  ASSERT_TRUE(send(receiver.url("/hook"), "post", "é").ok);
  EXPECT_EQ(receiver.seen().back().body, "\"é\"");
}

TEST_F(WebhookTestCommand, AnyStatusIsANormalAnswerWithTheBodyAsText) {
  // The first request gets 404, the second 500 with two bytes that are not UTF-8, and later ones
  // 204 without a body. The calls below depend on this order.
  testing::HttpReceiver receiver([](std::size_t n) {
    if (n == 0) return testing::Answer{404, "no such hook"};
    if (n == 1) return testing::Answer{500, "bad \xff\xfe end"};
    return testing::Answer{204, ""};
  });
  auto missing = send(receiver.url("/x"), "post", Json::object());
  ASSERT_TRUE(missing.ok) << missing.body;
  // Compared as text, so the key order of the reply counts too: response, statusCode, success.
  EXPECT_EQ(missing.body, R"({"response":"no such hook","statusCode":404,"success":false})");
  auto broken = send(receiver.url("/x"), "get", Json::object());
  ASSERT_TRUE(broken.ok) << broken.body;
  // Each of the two bad bytes is replaced by its own U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Json::parse(broken.body)["response"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(Json::parse(broken.body)["statusCode"], 500);
  auto empty = send(receiver.url("/x"), "post", Json::object());
  EXPECT_EQ(empty.body, R"({"response":"","statusCode":204,"success":true})");
}

TEST_F(WebhookTestCommand, ABodyThatBreaksOffIsAnEmptyResponse) {
  // The status arrives but the body stops before its end. The part already received, "partial",
  // must not show up in the reply, and the 202 still makes it a success.
  testing::HttpReceiver receiver([](std::size_t) { return testing::Answer{202, "partial", false, true}; });
  auto reply = send(receiver.url("/x"), "post", Json::object());
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"response":"","statusCode":202,"success":true})");
}

// The cap holds, and an answer past it is still an answer: its status with an empty response.
TEST_F(WebhookTestCommand, AnAnswerBeyondOneMebibyteIsItsStatusWithoutTheBodyWhetherAnnouncedOrNot) {
  // A body of exactly this size still has to pass whole; the limit is the last allowed size, not
  // the first refused one.
  const std::string limit(core::http::kCommandAnswerLimit, 'a');
  struct Case {
    int status;
    bool chunked;
    std::string over;  // the answer past the limit
  };
  const Case cases[] = {
      {200, false, R"({"response":"","statusCode":200,"success":true})"},
      {200, true, R"({"response":"","statusCode":200,"success":true})"},
      {500, false, R"({"response":"","statusCode":500,"success":false})"},
      {404, true, R"({"response":"","statusCode":404,"success":false})"},
  };
  for (const Case& c : cases) {
    // The first request is answered with exactly the limit and the second with one byte more, so
    // the two calls below sit on either side of the boundary. Capturing by reference works because
    // the receiver ends with the loop pass, before `c` and `limit` do.
    testing::HttpReceiver receiver([&](std::size_t n) {
      testing::Answer answer{c.status, n == 0 ? limit : limit + "b"};
      answer.chunked = c.chunked;
      return answer;
    });
    auto whole = send(receiver.url("/x"), "post", Json::object());
    // Cut to 200 characters so that a failure does not print a whole mebibyte.
    ASSERT_TRUE(whole.ok) << c.status << ": " << whole.body.substr(0, 200);
    EXPECT_EQ(Json::parse(whole.body)["response"].get<std::string>().size(), limit.size()) << c.status;
    auto over = send(receiver.url("/x"), "post", Json::object());
    EXPECT_TRUE(over.ok) << c.status;
    EXPECT_EQ(over.body, c.over) << c.chunked;
  }
}

TEST_F(WebhookTestCommand, AnAnswerThatNeverComesEndsAtTheTimeOut) {
  // This test waits out the command's own timeout of ten seconds, since the command offers no way
  // to shorten it.
  testing::SilentPort silent(true);
  auto reply = send(silent.url("/hook"), "get", Json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.body, StartsWith("Webhook 请求失败: "));
  // Without its first letter the text matches both "Timed out" and "timed out".
  EXPECT_THAT(reply.body, HasSubstr("imed out"));
}

TEST_F(WebhookTestCommand, NoAnswerIsTheRequestError) {
  testing::SilentPort closed(false);
  testing::LogCapture log;
  // Three ways to get no answer: a port that refuses, text that is no address, and an empty
  // address. All must fail under the same prefix, including the ones that cannot reach a server at
  // all.
  for (const std::string& url : {closed.url("/hook"), std::string("not a url"), std::string("")}) {
    auto reply = send(url, "post", Json::object());
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_THAT(reply.body, StartsWith("Webhook 请求失败: ")) << url;
    // A reason has to follow the prefix; the prefix alone would tell the user nothing.
    EXPECT_GT(reply.body.size(), std::string("Webhook 请求失败: ").size());
  }
  // The test logs under the webhook commands' target.
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::webhooks").front(),
            "Command: test_webhook method=\"POST\" url=" + closed.url(""));
}

}  // namespace
}  // namespace tarnwick::desktop
