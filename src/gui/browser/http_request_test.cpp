/*
 * Checks the request-reading functions as pure functions on byte strings, with no socket involved.
 * The tests follow the order in which the server uses them: scan_head finds where a head ends or
 * refuses it early, parse_head turns the complete head into a request, body_framing decides how
 * the body is delimited, and chunk_size reads the size lines of a chunked body. Most tests are
 * tables of inputs with the HTTP status a refusal must carry, where 0 stands for no refusal.
 */
#include "gui/browser/http_request.h"

#include <gtest/gtest.h>

namespace tarnwick::gui::browser {
namespace {

using Kind = HeadScan::Kind;

// Each field gets a different name, so a long block tests the count or size bound rather than the
// handling of repeated names.
std::string fields(std::size_t count, std::size_t value_bytes = 1) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += "X-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
  return text;
}

TEST(ScanHead, RefusesAsSoonAsABoundIsPassedAndMeasuresACompleteHead) {
  const std::string line = "GET / HTTP/1.1\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
    int status;
  };
  // The line bound leaves out the line ending: "GET /" is 5 bytes and " HTTP/1.1" is 9, so limit -
  // 14 letters fill it exactly, and the result is Partial only because the blank line is still to
  // come. In the two-field case the values alone add up to the header limit, and the names and
  // separators push it over.
  const Case cases[] = {
      {"nothing yet", "", Kind::Partial, 0},
      {"half a line", "GET /ind", Kind::Partial, 0},
      {"a line of exactly 8 KiB", "GET /" + std::string(kRequestLineLimit - 14, 'a') + " HTTP/1.1\r\n", Kind::Partial,
       0},
      {"an unfinished line past 8 KiB", "GET /" + std::string(kRequestLineLimit, 'a'), Kind::Refused, 414},
      {"a finished line past 8 KiB", "GET /" + std::string(kRequestLineLimit, 'a') + " HTTP/1.1\r\n\r\n", Kind::Refused,
       414},
      {"100 fields", line + fields(100) + "\r\n", Kind::Complete, 0},
      {"101 fields", line + fields(101) + "\r\n", Kind::Refused, 431},
      {"101 fields still arriving", line + fields(101), Kind::Refused, 431},
      {"a header block past 64 KiB", line + fields(2, kHeaderBlockLimit / 2), Kind::Refused, 431},
      {"one unfinished field past 64 KiB", line + "X: " + std::string(kHeaderBlockLimit, 'v'), Kind::Refused, 431},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", Kind::Complete, 0},
      {"blank lines before the request", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", Kind::Complete, 0},
  };
  for (const Case& c : cases) {
    const HeadScan scan = scan_head(c.bytes);
    EXPECT_EQ(scan.kind, c.kind) << c.what;
    EXPECT_EQ(scan.status, c.status) << c.what;
  }
  const std::string head = line + "Host: 127.0.0.1:1\r\n\r\n";
  // The length must stop after the blank line, here 16 + 19 + 2 = 37 bytes, because the server
  // erases that many and reads the body from what remains.
  EXPECT_EQ(scan_head(head + "{\"body\":1}").length, head.size());
}

TEST(ParseHead, ReadsTheRequestLineTheDecodedPathQueryAndFields) {
  // In the query %2B becomes a plus sign while a bare + becomes a space, and the first of two
  // equal names wins. Field names match in any case, and blanks around a value are dropped.
  auto request = parse_head(
      "POST /bridge/emit/tarnwick%3Anavigate?token=a%2Bb+c&x=1&x=2 HTTP/1.1\r\n"
      "Host:  127.0.0.1:80 \r\nx-tarnwick-token: t\r\n\r\n");
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/bridge/emit/tarnwick:navigate");
  EXPECT_EQ(request->query_value("token"), "a+b c");
  EXPECT_EQ(request->query_value("x"), "1");
  EXPECT_EQ(request->header("HOST"), "127.0.0.1:80");
  EXPECT_EQ(request->header("X-Tarnwick-Token"), "t");
  EXPECT_FALSE(request->has_header("Cookie"));
  EXPECT_TRUE(request->keeps_alive());
}

TEST(ParseHead, RefusesWhatCouldBeReadTwoWays) {
  struct Case {
    const char* head;
    int status;
  };
  // An unsupported HTTP version gets 505, while a protocol that is not HTTP at all is a plain 400.
  const Case cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / FTP\r\n\r\n", 400},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    auto request = parse_head(c.head);
    ASSERT_FALSE(request) << c.head;
    EXPECT_EQ(request.error().status, c.status) << c.head;
  }
}

TEST(ParseHead, ConnectionPersistenceFollowsTheVersionAndTheClient) {
  // HTTP/1.1 persists unless told to close, HTTP/1.0 does not by default, and the option's case is
  // ignored.
  EXPECT_FALSE(parse_head("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n")->keeps_alive());
  EXPECT_FALSE(parse_head("GET / HTTP/1.0\r\n\r\n")->keeps_alive());
  EXPECT_TRUE(parse_head("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n")->keeps_alive());
}

TEST(BodyFraming, TakesOneLengthOrChunkedWithinTheLimit) {
  struct Case {
    const char* fields;
    int status;  // 0: accepted
    std::size_t length;
    bool chunked;
  };
  // 16777216 is 16 * 1024 * 1024, the last length accepted. A number too big for 64 bits is still
  // 413, not a malformed 400. Repeated lengths pass only when they agree.
  const Case cases[] = {
      {"", 0, 0, false},
      {"Content-Length: 12\r\n", 0, 12, false},
      {"Content-Length: 16777216\r\n", 0, kBodyLimit, false},
      {"Content-Length: 16777217\r\n", 413, 0, false},
      {"Content-Length: 99999999999999999999999\r\n", 413, 0, false},
      {"Content-Length: 12\r\nContent-Length: 12\r\n", 0, 12, false},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", 400, 0, false},
      {"Content-Length: -1\r\n", 400, 0, false},
      {"Content-Length: 1e3\r\n", 400, 0, false},
      {"Content-Length: \r\n", 400, 0, false},
      {"Transfer-Encoding: chunked\r\n", 0, 0, true},
      {"Transfer-Encoding: gzip, chunked\r\n", 501, 0, false},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400, 0, false},
  };
  for (const Case& c : cases) {
    auto request = parse_head(std::string("POST / HTTP/1.1\r\n") + c.fields + "\r\n");
    // Even the bad lengths must get through parse_head, since judging them is left to
    // body_framing.
    ASSERT_TRUE(request) << c.fields;
    auto framing = body_framing(*request);
    if (c.status != 0) {
      ASSERT_FALSE(framing) << c.fields;
      EXPECT_EQ(framing.error().status, c.status) << c.fields;
      continue;
    }
    ASSERT_TRUE(framing) << c.fields;
    EXPECT_EQ(framing->length, c.length) << c.fields;
    EXPECT_EQ(framing->chunked, c.chunked) << c.fields;
  }
}

TEST(ChunkSize, ReadsHexWithinTheLimit) {
  // 1a is 1 * 16 + 10 = 26. Zero is a real size that ends the body, so it must stay distinct from
  // nullopt.
  EXPECT_EQ(chunk_size("1a"), 26u);
  EXPECT_EQ(chunk_size("A;name=value\r"), 10u);
  EXPECT_EQ(chunk_size("0"), 0u);
  EXPECT_EQ(chunk_size("1000000"), kBodyLimit);
  EXPECT_EQ(chunk_size("1000001"), std::nullopt);
  EXPECT_EQ(chunk_size("fffffffffffffffffffff"), std::nullopt);
  EXPECT_EQ(chunk_size(""), std::nullopt);
  EXPECT_EQ(chunk_size("x1"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::gui::browser
