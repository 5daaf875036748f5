/*
 * Runs real servers on sockets in a temporary home and talks to them as clients do, comparing the
 * lines written, the connections ended and the messages logged. The fixture starts one server per
 * test; requests go in as raw text and notifications through the server's channel, and both come
 * back over the same sockets. Delivery is asynchronous, so call order matters: a subscribe answer
 * is awaited before notifying, and the handler's promise before relying on a held request. Tests
 * outside the fixture start servers of their own, because the start or the signal setting is their
 * subject.
 */
#include "ipc/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "ipc/client.h"
#include "testing/ipc_server.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace tarnwick::ipc {
namespace {

using nlohmann::json;
using testing::ListHandler;
using testing::RawConnection;
using testing::ServerRunner;
using Level = core::log::Level;
constexpr std::string_view kTarget = "tarnwick_ipc::server";
// Ends in a line feed because `read_line` hands back the line with its terminator.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
                                "\n";

core::PortView sample_port() {
  core::PortView view;
  view.port = 8080;
  view.addresses = {*core::IpAddress::parse("127.0.0.1")};
  view.process.pid = 4242;
  view.process.name = "node";
  view.process.cmdline = {"node", "server.js"};
  // 0.1f is not exactly 0.1; widened to double it prints as 0.10000000149011612, which the
  // exact-text test below expects.
  view.cpu_usage = 0.1f;
  view.memory_bytes = 1024;
  return view;
}

// "block" answers only once the test releases it, so a slow request can be held open.
class BlockingHandler : public ListHandler {
 public:
  using ListHandler::ListHandler;
  // A promise can be set once, so a handler serves a single "block" request; a second one would
  // throw from `set_value`.
  std::promise<void> entered;
  // The worker thread stays inside the handler until a test sets this, so a test that sends
  // "block" must set it before it expects the answer or a clean stop.
  std::promise<void> release;

 protected:
  std::optional<JsonRpcResponse> other(const JsonRpcRequest& request) override {
    if (request.method != "block") return ListHandler::other(request);
    // Signalled before the wait, so that a test which sees `entered` knows the request is inside
    // the handler and still unanswered.
    entered.set_value();
    release.get_future().wait();
    return JsonRpcResponse::success(request.id, {{"released", true}});
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner_.start()); }

  // The reference stays valid when later calls grow the vector, because only the owning pointers
  // move, not the connections. A failed connect is reported with EXPECT, since ASSERT cannot be
  // used in a function that returns a value.
  RawConnection& connect() {
    connections_.push_back(std::make_unique<RawConnection>(runner_.path()));
    EXPECT_TRUE(connections_.back()->connected());
    return *connections_.back();
  }
  // When the stream has ended this returns a null value; indexing it with a key gives null again,
  // so the caller's comparison fails instead of the test crashing.
  json read_json(RawConnection& connection) {
    auto line = connection.read_line();
    EXPECT_TRUE(line.has_value());
    return line ? json::parse(*line) : json();
  }
  // Subscribes and waits for the answer, so the subscription is in force afterwards.
  void subscribe(RawConnection& connection, const json& events) {
    json request = {{"jsonrpc", "2.0"}, {"id", "sub"}, {"method", "subscribe"}, {"params", {{"events", events}}}};
    ASSERT_TRUE(connection.send(request.dump() + "\n"));
    EXPECT_EQ(read_json(connection)["result"], json({{"success", true}}));
  }
  // Goes straight to the server's channel, not through a client connection, and does not wait for
  // delivery. Messages sent one after another this way are separate sends, not a batch.
  void notify(const std::string& method, json params = json::object()) {
    send_notification(runner_.server().notification_sender(), JsonRpcRequest::notification(method, std::move(params)));
  }

  // The order of these members matters: the handler and the temporary folder must exist before the
  // runner is built from them. Destruction runs backwards, so the connections go first, then the
  // runner, and the folder last.
  testing::TempHome env_;
  std::shared_ptr<BlockingHandler> handler_ = std::make_shared<BlockingHandler>(std::vector{sample_port()});
  ServerRunner runner_{handler_, (env_.root() / "run") / "tarnwick.sock"};
  std::vector<std::unique_ptr<RawConnection>> connections_;
};

// Both requests arrive in one write, so the server has to split them itself. The second also shows
// that method names are matched by case: "LIST" is an unknown method.
TEST_F(ServerTest, AnswersRequestLinesInOrderWithTheServiceJsonForm) {
  RawConnection& c = connect();
  ASSERT_TRUE(c.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"LIST"})"
                     "\n"));
  auto first = c.read_line();
  ASSERT_TRUE(first);
  // Compared as text, not as parsed JSON, so that key order and the nulls for unset fields are
  // fixed too. Inside the result the keys are alphabetical, from "addresses" to "protocol".
  EXPECT_EQ(*first, R"({"jsonrpc":"2.0","id":1,"result":{"ports":[{"addresses":["127.0.0.1"],"categories":[],)"
                    R"("cpu_usage":0.10000000149011612,"is_active":null,"is_favorite":false,"is_watched":false,)"
                    R"("memory_bytes":1024,"port":8080,"process":{"cmdline":["node","server.js"],"exe_path":null,)"
                    R"("name":"node","pid":4242,"process_type":"unknown","uid":null},"protocol":"tcp"}]}})"
                    "\n");
  EXPECT_EQ(c.read_line(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: LIST"}})"
                           "\n");
}

TEST_F(ServerTest, FramingEdgeCases) {
  RawConnection& c = connect();
  // An empty line is answered and the connection stays open; "\r\n" ends a line too.
  ASSERT_TRUE(
      c.send("\n"
             R"({"jsonrpc":"2.0","id":"crlf","method":"subscribe","params":{"events":[]}})"
             "\r\n"));
  EXPECT_EQ(c.read_line(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
                           "\n");
  EXPECT_EQ(read_json(c)["id"], "crlf");
  // Without id nothing is answered: the next line belongs to the following request.
  ASSERT_TRUE(c.send(R"({"jsonrpc":"2.0","method":"list"})"
                     "\n"
                     R"([{"jsonrpc":"2.0","id":3,"method":"list"}])"
                     "\n"));
  // The array is valid JSON, so it gets -32600 for its shape and not the -32700 of a parse error;
  // its inner request is not run.
  EXPECT_EQ(read_json(c)["error"], json({{"code", -32600}, {"message", "Request must be an object"}}));
  // A last line without its line feed is still answered before the connection ends.
  ASSERT_TRUE(c.send(R"({"jsonrpc":"2.0","id":9,"method":"list"})"));
  // Closes just the sending side: the server sees the end of input while the answer can still be
  // read.
  c.close_write();
  EXPECT_EQ(read_json(c)["id"], 9);
  EXPECT_TRUE(c.ends());
}

TEST_F(ServerTest, ARequestLineIsCappedAtOneMebibyte) {
  // A line of exactly the cap is served as usual, and so is the next one.
  const std::string head = R"({"jsonrpc":"2.0","id":"at cap","method":"list","params":{"pad":")";
  const std::string tail = R"("}})";
  // The head is 64 bytes and the tail 3, so 1048509 filler bytes bring the line to exactly
  // 1048576. The line feed is added at sending and does not count.
  const std::string at_cap = head + std::string(kMaxRequestLineBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_cap.size(), 1048576u);
  RawConnection& fits = connect();
  ASSERT_TRUE(fits.send(at_cap + "\n"
                                 R"({"jsonrpc":"2.0","id":2,"method":"list"})"
                                 "\n"));
  EXPECT_EQ(read_json(fits)["id"], "at cap");
  EXPECT_EQ(read_json(fits)["id"], 2);

  // One byte more without a line feed: a parse error, then the end of the stream.
  testing::LogCapture log(Level::Warn);
  RawConnection& over = connect();
  // With no line feed to wait for, the server has to give up on length alone, at byte 1048577.
  ASSERT_TRUE(over.send(std::string(kMaxRequestLineBytes + 1, 'x')));
  EXPECT_EQ(over.read_line(), kParseError);
  EXPECT_TRUE(over.ends());
  EXPECT_EQ(log.messages(Level::Warn, kTarget),
            std::vector<std::string>{"Request line longer than 1048576 bytes, closing the connection"});

  // The other connections go on.
  ASSERT_TRUE(fits.send(R"({"jsonrpc":"2.0","id":3,"method":"list"})"
                        "\n"));
  // `fits` was opened before the oversized line was sent, so this shows that an existing
  // connection survives the closing of another.
  EXPECT_EQ(read_json(fits)["id"], 3);
}

TEST_F(ServerTest, InvalidUtf8EndsOnlyThatConnection) {
  RawConnection& bad = connect();
  // The byte 0xff cannot occur in UTF-8. Unlike an empty or an overlong line, this one gets no
  // parse error: the stream just ends.
  ASSERT_TRUE(bad.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}\n"));
  EXPECT_TRUE(bad.ends());
  RawConnection& good = connect();
  ASSERT_TRUE(good.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                        "\n"));
  EXPECT_EQ(read_json(good)["id"], 1);
}

TEST_F(ServerTest, SubscriptionSelectsAndReplaces) {
  RawConnection& all = connect();
  subscribe(all, json::array());
  RawConnection& some = connect();
  // The braces build a JSON array with one string, which is the form "events" must have.
  subscribe(some, {"port_opened"});
  // Refused subscriptions leave the earlier one in force.
  ASSERT_TRUE(some.send(R"({"jsonrpc":"2.0","id":5,"method":"subscribe","params":{"events":"port_closed"}})"
                        "\n"
                        R"({"jsonrpc":"2.0","id":6,"method":"subscribe","params":{"events":["port_closed",5]}})"
                        "\n"
                        R"({"jsonrpc":"2.0","id":7,"method":"subscribe"})"
                        "\n"
                        R"({"jsonrpc":"2.0","id":8,"method":"subscribe","params":[["port_closed"]]})"
                        "\n"));
  // The answers come in request order, ids 5 to 8: a bare string, an array with a number in it, no
  // params at all, and params given by position. Only the mixed array gets the message about its
  // elements; the others count as having no usable "events".
  EXPECT_EQ(read_json(some)["error"]["message"], "missing/invalid 'events' (array of strings)");
  EXPECT_EQ(read_json(some)["error"]["message"], "events must be an array of strings");
  EXPECT_EQ(read_json(some)["error"]["message"], "missing/invalid 'events' (array of strings)");
  json last = read_json(some);
  EXPECT_EQ(last["error"], json({{"code", -32602}, {"message", "missing/invalid 'events' (array of strings)"}}));
  EXPECT_EQ(last["id"], 8);

  notify("port_closed", {{"port", 1}});
  notify("port_opened", {{"port", 2}});
  notify("custom", {{"port", 3}});
  EXPECT_EQ(all.read_line(), R"({"jsonrpc":"2.0","method":"port_closed","params":{"port":1}})"
                             "\n");
  EXPECT_EQ(read_json(all)["method"], "port_opened");
  EXPECT_EQ(read_json(all)["method"], "custom");
  // Port 2 is the first line read here although port 1 was sent earlier, so "port_closed" was
  // filtered out and the refused requests changed nothing.
  EXPECT_EQ(read_json(some)["params"]["port"], 2);

  // A second subscription replaces the first.
  subscribe(some, {"port_closed"});
  notify("port_opened", {{"port", 4}});
  notify("port_closed", {{"port", 5}});
  // Had the selections been merged, port 4 would come first; reading port 5 shows that
  // "port_opened" is no longer selected.
  EXPECT_EQ(read_json(some)["params"]["port"], 5);
}

TEST_F(ServerTest, ConnectionsWithoutSubscriptionReceiveNoNotifications) {
  // The witness proves that the notifications really went out; without it, silence on the other
  // connections could also mean that nothing was sent.
  RawConnection& witness = connect();
  subscribe(witness, json::array());
  RawConnection& silent = connect();
  RawConnection& by_notification = connect();
  // A "subscribe" without id is neither answered nor in force.
  ASSERT_TRUE(by_notification.send(R"({"jsonrpc":"2.0","method":"subscribe","params":{"events":[]}})"
                                   "\n"));

  notify("port_opened");
  notify("port_closed");
  EXPECT_EQ(read_json(witness)["method"], "port_opened");
  EXPECT_EQ(read_json(witness)["method"], "port_closed");
  for (RawConnection* c : {&silent, &by_notification}) {
    ASSERT_TRUE(c->send(R"({"jsonrpc":"2.0","id":"after","method":"list"})"
                        "\n"));
    // A notification written earlier would be read here in place of the answer, and its missing id
    // would fail the comparison.
    EXPECT_EQ(read_json(*c)["id"], "after");
  }
}

TEST_F(ServerTest, ASubscriberMoreThan256BehindSkipsTheOldest) {
  RawConnection& slow = connect();
  subscribe(slow, json::array());
  // Large notifications fill the socket buffers at once, so the forwarder is held up while
  // the burst is sent.
  const std::string filler(64 * 1024, 'x');
  // 300 is 44 more than the capacity of 256, so at least the last 256 must arrive, and up to 44
  // older ones may be skipped.
  constexpr int kBurst = 300;
  for (int seq = 0; seq < kBurst; ++seq) notify("ports_updated", {{"seq", seq}, {"filler", filler}});

  std::vector<int> received;
  // The number of lines is not known in advance, so the loop ends on the newest, seq 299, which is
  // kept because the oldest are dropped first.
  while (received.empty() || received.back() != kBurst - 1) {
    json line = read_json(slow);
    ASSERT_TRUE(line.contains("params"));
    received.push_back(line["params"]["seq"].get<int>());
  }
  // Fewer than 300 shows that something was skipped; without this check the test would also pass
  // if the queue simply held everything.
  EXPECT_LT(received.size(), static_cast<std::size_t>(kBurst));
  ASSERT_GE(received.size(), kNotificationCapacity);
  std::vector<int> tail(received.end() - kNotificationCapacity, received.end());
  // The tail must be 44, 45 and so on up to 299 without a gap. Lines before it may be a few early
  // ones that were written before the forwarder was held up.
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(tail[i], kBurst - 256 + static_cast<int>(i));
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST_F(ServerTest, OneBatchReachesEverySubscriberWhole) {
  // A refresh that sees many changes sends them as one batch: however far behind the burst
  // puts a subscriber, it loses none of them while it goes on reading.
  std::vector<RawConnection*> subscribers;
  for (int i = 0; i < 3; ++i) {
    subscribers.push_back(&connect());
    subscribe(*subscribers.back(), json::array());
  }
  RawConnection& idle = connect();  // never subscribes: takes no share of the burst
  const std::string filler(16 * 1024, 'x');
  // 768 messages, three times the starting capacity, so the batch arrives whole only if the
  // channel grows to hold it.
  constexpr int kBurst = 3 * static_cast<int>(kNotificationCapacity);
  std::vector<JsonRpcRequest> batch;
  for (int seq = 0; seq < kBurst; ++seq) {
    batch.push_back(JsonRpcRequest::notification("port_opened", {{"seq", seq}, {"filler", filler}}));
  }
  // The return value counts deliveries, not messages: 768 for each of 3 subscribers is 2304, and
  // the idle connection adds nothing.
  EXPECT_EQ(send_notifications(runner_.server().notification_sender(), std::move(batch)),
            static_cast<std::size_t>(kBurst) * subscribers.size());
  // Read one after another, so the last subscriber's share stays pending while the first two are
  // emptied.
  for (RawConnection* subscriber : subscribers) {
    for (int seq = 0; seq < kBurst; ++seq) {
      json line = read_json(*subscriber);
      ASSERT_EQ(line["params"]["seq"], seq);
    }
  }
  ASSERT_TRUE(idle.send(R"({"jsonrpc":"2.0","id":"idle","method":"list"})"
                        "\n"));
  EXPECT_EQ(read_json(idle)["id"], "idle");
}

// Each subscriber gets the lines of a batch that it selects, byte for byte and in their order,
// however its selection cuts the batch.
TEST_F(ServerTest, ABatchReachesEachSubscriberAsItsSelectedLinesInOrder) {
  RawConnection& all = connect();
  subscribe(all, json::array());
  RawConnection& opened = connect();
  // "test.end" has to be in each limited selection, because `read_batch` stops at it; without it
  // the reader would wait for a line that is filtered out.
  subscribe(opened, {"port_opened", "test.end"});
  RawConnection& changes = connect();
  subscribe(changes, {"port_opened", "port_closed", "test.end"});
  // The kinds alternate so that selections cut the batch in several places: "opened" takes seq 1
  // and 3, "changes" takes 1, 2, 3 and 5, and "all" takes the six.
  const std::vector<std::string> methods = {"ports_updated", "port_opened",   "port_closed",
                                            "port_opened",   "ports_updated", "port_closed"};
  std::vector<JsonRpcRequest> batch;
  std::map<std::string, std::string> expected;  // by subscription
  for (std::size_t seq = 0; seq < methods.size(); ++seq) {
    JsonRpcRequest request = JsonRpcRequest::notification(methods[seq], {{"seq", seq}});
    // Serialized before the request is moved into the batch below, since a moved-from request can
    // no longer be relied on.
    const std::string line = *serialize(request) + "\n";
    expected["all"] += line;
    if (methods[seq] == "port_opened") expected["opened"] += line;
    if (methods[seq] != "ports_updated") expected["changes"] += line;
    batch.push_back(std::move(request));
  }
  send_notifications(runner_.server().notification_sender(), std::move(batch));
  notify("test.end");  // ends what each reads
  // Also stops when the connection ends, so a server that closes early gives a short text and a
  // failed comparison.
  const auto read_batch = [&](RawConnection& connection) {
    std::string text;
    for (auto line = connection.read_line(); line && json::parse(*line)["method"] != "test.end";
         line = connection.read_line()) {
      text += *line;
    }
    return text;
  };
  EXPECT_EQ(read_batch(all), expected["all"]);
  EXPECT_EQ(read_batch(opened), expected["opened"]);
  EXPECT_EQ(read_batch(changes), expected["changes"]);
}

// What one send hands a connection goes out in one piece: an answer written meanwhile comes
// before or after the batch, never between its lines.
TEST_F(ServerTest, NoAnswerComesBetweenTheLinesOfABatch) {
  RawConnection& subscriber = connect();
  subscribe(subscriber, json::array());
  // Far more than the socket buffers hold, so the batch is still being written while the
  // request is answered.
  const std::string filler(64 * 1024, 'x');
  // 64 messages with 64 KiB of filler make a batch of a little over 4 MiB.
  constexpr int kBatch = 64;
  std::vector<JsonRpcRequest> batch;
  for (int seq = 0; seq < kBatch; ++seq) {
    batch.push_back(JsonRpcRequest::notification("port_opened", {{"seq", seq}, {"filler", filler}}));
  }
  send_notifications(runner_.server().notification_sender(), std::move(batch));
  ASSERT_TRUE(subscriber.send(R"({"jsonrpc":"2.0","id":"between","method":"block"})"
                              "\n"));
  // Once the handler is entered, the request has been read while this client has taken nothing of
  // the batch; releasing it then makes the answer compete with the pending write.
  handler_->entered.get_future().wait();
  handler_->release.set_value();

  std::vector<std::string> order;
  while (order.size() < kBatch + 1) {
    json line = read_json(subscriber);
    ASSERT_FALSE(line.is_null());
    // Notifications carry no id, so an id marks the one answer among the 65 lines.
    order.push_back(line.contains("id") ? "answer" : std::to_string(line["params"]["seq"].get<int>()));
  }
  std::vector<std::string> lines;
  for (int seq = 0; seq < kBatch; ++seq) lines.push_back(std::to_string(seq));
  std::vector<std::string> answer_first = lines;
  answer_first.insert(answer_first.begin(), "answer");
  std::vector<std::string> answer_last = lines;
  answer_last.push_back("answer");
  // Which of the two writes starts first is left to timing, so both orders pass. An answer after,
  // say, seq 10 matches neither list.
  EXPECT_THAT(order, ::testing::AnyOf(answer_first, answer_last));
}

TEST_F(ServerTest, ASlowRequestHoldsUpOnlyItsOwnConnection) {
  RawConnection& slow = connect();
  ASSERT_TRUE(slow.send(R"({"jsonrpc":"2.0","id":"slow","method":"block"})"
                        "\n"));
  // Without this wait the quick request could be served before the slow one started, and the test
  // would prove nothing.
  handler_->entered.get_future().wait();
  RawConnection& other = connect();
  ASSERT_TRUE(other.send(R"({"jsonrpc":"2.0","id":"quick","method":"list"})"
                         "\n"));
  // Read before the release, so this answer can come only while the slow request is still held.
  EXPECT_EQ(read_json(other)["id"], "quick");
  handler_->release.set_value();
  EXPECT_EQ(read_json(slow)["result"], json({{"released", true}}));
}

TEST_F(ServerTest, AClientVanishingMidWriteLeavesTheServerRunning) {
  auto big = std::make_shared<ListHandler>(std::vector<core::PortView>(2000, sample_port()));
  ServerRunner second(big, (env_.root() / "run") / "big.sock");
  ASSERT_TRUE(second.start());
  {
    // Fifty answers of 2000 ports each are asked for and none is read; the connection goes away at
    // the end of this block with writes still outstanding.
    RawConnection gone(second.path());
    std::string requests;
    for (int i = 0; i < 50; ++i)
      requests += R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                  "\n";
    ASSERT_TRUE(gone.send(requests));
  }
  RawConnection next(second.path());
  ASSERT_TRUE(next.send(R"({"jsonrpc":"2.0","id":2,"method":"list"})"
                        "\n"));
  EXPECT_EQ(read_json(next)["result"]["ports"].size(), 2000u);
  EXPECT_TRUE(second.stop());
}

// Any client can close before its answer is written; logged as an error, each such
// connection would add a line to the log.
TEST_F(ServerTest, AClientLeavingBeforeItsAnswerIsNoErrorOfTheServer) {
  auto big = std::make_shared<ListHandler>(std::vector<core::PortView>(2000, sample_port()));
  ServerRunner second(big, (env_.root() / "run") / "big.sock");
  ASSERT_TRUE(second.start());
  // The server logs these departures at debug level, so the capture has to reach down that far to
  // count them.
  testing::LogCapture log(Level::Debug);
  constexpr std::size_t kClients = 10;
  for (std::size_t i = 0; i < kClients; ++i) {
    RawConnection gone(second.path());
    ASSERT_TRUE(gone.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                          "\n"));
  }
  const auto gone_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& message : log.messages(Level::Debug, kTarget)) {
      if (message.starts_with("Connection error: ")) lines.push_back(message);
    }
    return lines;
  };
  // The clients are gone before the server notices, so the lines appear with a delay. The wait
  // ends at ten; the exact count below then catches connections that logged twice.
  testing::eventually([&] { return gone_lines().size() >= kClients; }, std::chrono::seconds(30));
  const std::vector<std::string> lines = gone_lines();
  EXPECT_EQ(lines.size(), kClients);
  for (const std::string& line : lines) {
    // The system reports a vanished peer in either way, depending on when the write meets the
    // close, so both texts are accepted.
    EXPECT_THAT(line, ::testing::AnyOf(::testing::StartsWith("Connection error: IO error: Broken pipe"),
                                       ::testing::StartsWith("Connection error: IO error: Connection reset by peer")));
  }
  EXPECT_EQ(log.messages(Level::Error, kTarget), std::vector<std::string>{});
  EXPECT_TRUE(second.stop());
}

// SIGPIPE belongs to the program: the library's writes must fail without raising it.
TEST(ServerSignalTest, LeavesSigpipeAsItFoundIt) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  ::signal(SIGPIPE, SIG_DFL);
  // The default action is now in force, under which a raised SIGPIPE would end the whole test
  // program.
  testing::TempHome env;
  auto big = std::make_shared<ListHandler>(std::vector<core::PortView>(2000, sample_port()));
  ServerRunner runner(big, (env.root() / "run") / "tarnwick.sock");
  ASSERT_TRUE(runner.start());
  for (int i = 0; i < 5; ++i) {
    RawConnection gone(runner.path());
    ASSERT_TRUE(gone.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                          "\n"));
  }
  RawConnection next(runner.path());
  ASSERT_TRUE(next.send(R"({"jsonrpc":"2.0","id":2,"method":"list"})"
                        "\n"));
  ASSERT_TRUE(next.read_line());
  EXPECT_TRUE(runner.stop());
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  // A server that ignored the signal for the whole process would survive the writes above but fail
  // here.
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  ::sigaction(SIGPIPE, &before, nullptr);
}

// The three connections wait in different states: subscribed, silent, and halfway through a
// request line. None may hold up the stop, since `run` waits for them all to close.
TEST_F(ServerTest, ShutdownClosesEveryConnectionAndRemovesTheSocket) {
  RawConnection& subscribed = connect();
  subscribe(subscribed, json::array());
  RawConnection& idle = connect();
  RawConnection& partial = connect();
  ASSERT_TRUE(partial.send(R"({"jsonrpc":"2.0","id":1,)"));

  auto stopped = runner_.stop();
  EXPECT_TRUE(stopped);
  // Looks at the directory entry itself without following a link, so anything left at the path
  // would count.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(runner_.path())));
  for (RawConnection* c : {&subscribed, &idle, &partial}) EXPECT_TRUE(c->ends());
}

TEST_F(ServerTest, SocketIsForItsOwnerOnly) {
  struct stat info {};
  ASSERT_EQ(::stat(runner_.path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A process of another user that gets through to the socket (here: by loosened file
// permissions) is closed without an answer.
TEST_F(ServerTest, RefusesPeersOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::LogCapture log;
  // The other user needs to pass through the folder and to write to the socket file; with both
  // opened up, what remains to stop it is the server's check of the peer's user.
  ASSERT_EQ(::chmod(env_.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(runner_.path().c_str(), 0666), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after `setuid` the process is no longer root and could
    // not change it. The child leaves by `_exit` so that it does not run the parent's cleanup or
    // test reporting.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    RawConnection stranger(runner_.path());
    if (!stranger.connected()) ::_exit(2);
    stranger.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                  "\n");
    ::_exit(stranger.ends() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: could not change user";
  EXPECT_EQ(log.messages(core::log::Level::Warn, "tarnwick_ipc::server"),
            std::vector<std::string>{"Refused connection from uid 65534: not the server's user"});
  // The refusal concerned one connection; the accept loop must go on serving the server's own
  // user.
  RawConnection& own = connect();
  ASSERT_TRUE(own.send(R"({"jsonrpc":"2.0","id":1,"method":"list"})"
                       "\n"));
  EXPECT_EQ(read_json(own)["id"], 1);
}

TEST(ServerStartTest, ReplacesWhateverIsLeftAtTheSocketPath) {
  testing::TempHome env;
  auto handler = std::make_shared<ListHandler>();
  const auto path = (env.root() / "run") / "tarnwick.sock";
  {
    // The socket file of a crashed server: bound, nobody listening.
    ServerRunner crashed(handler, path);
    ASSERT_TRUE(crashed.start());
    // The clean stop removes the socket file, which frees the path for the bare socket bound next.
    // Closing that one leaves its file behind, as closing a bound Unix socket does not unlink it.
    ASSERT_TRUE(crashed.stop());
    int fd = testing::bound_socket(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ServerRunner after_crash(handler, path);
  EXPECT_TRUE(after_crash.start());
  EXPECT_TRUE(after_crash.stop());

  // An ordinary file at the path is replaced just like a stale socket.
  std::ofstream(path) << "not a socket";
  ServerRunner over_file(handler, path);
  EXPECT_TRUE(over_file.start());
  EXPECT_TRUE(over_file.stop());
}

// Outside the runtime directory the socket sits in a folder of the user's own, which the
// server makes and checks; a folder standing for /tmp keeps the test out of the real one.
TEST(ServerStartTest, MakesItsPrivateFolderAndRefusesAnUnsafeOne) {
  testing::TempHome env;
  // With the variable set, the location would be in the runtime directory and have no private
  // folder to test.
  env.unset("XDG_RUNTIME_DIR");
  std::filesystem::create_directory(env.root() / "tmp");
  const SocketLocation location = socket_location(env.root() / "tmp");
  ASSERT_TRUE(location.private_dir);
  auto handler = std::make_shared<ListHandler>();
  {
    // A fixed mask keeps the outcome independent of the caller's. It applies to the whole process,
    // so it is put back before the assertion that could leave the test early.
    const mode_t saved = ::umask(022);
    ServerRunner runner(handler, location);
    const bool started = runner.start();
    ::umask(saved);
    ASSERT_TRUE(started);
    struct stat info {};
    ASSERT_EQ(::lstat(location.private_dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(IpcClient(location).list_blocking());
    EXPECT_TRUE(runner.stop());
  }
  // The folder outlives the stopped server, so the next one meets an existing folder, now with a
  // mode that others can read.
  ASSERT_EQ(::chmod(location.private_dir->c_str(), 0755), 0);
  ServerRunner refused(handler, location);
  ASSERT_FALSE(refused.start());
  auto outcome = refused.outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "IO error: Refusing the socket folder \"" + location.private_dir->string() +
                                             "\": its mode is 0755, not 0700");
  // The refusal comes before binding, so no socket file appears in the folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(location.path)));
}

TEST(ServerStartTest, BindFailureEndsRunWithAnIoError) {
  testing::TempHome env;
  // A plain path names no private folder, so the server does not create "missing" and the bind
  // fails.
  ServerRunner runner(std::make_shared<ListHandler>(), env.root() / "missing" / "tarnwick.sock");
  ASSERT_FALSE(runner.start());
  auto outcome = runner.outcome();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), IpcError::Kind::Io);
  EXPECT_THAT(outcome.error().to_string(), ::testing::StartsWith("IO error: No such file or directory"));
}

TEST(ServerStartTest, AShutdownSentBeforeRunStopsItAtOnce) {
  testing::TempHome env;
  ServerRunner runner(std::make_shared<ListHandler>(), (env.root() / "run") / "tarnwick.sock");
  // Sent while nobody is accepting yet; it has to be kept until `run` looks for it.
  runner.server().shutdown_sender().send(ShutdownSignal{});
  (void)runner.start();
  // Whether the start is reported does not matter here; `run` must end without an error, as after
  // an ordinary shutdown.
  EXPECT_TRUE(runner.outcome());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(runner.path())));
}

}  // namespace
}  // namespace tarnwick::ipc
