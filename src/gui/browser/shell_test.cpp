/*
 * Drives a running shell over real connections on the loopback address and checks its answers, its
 * window state and its shutdown. The fixture starts the shell, installs the handlers and calls run
 * on its own thread; the handlers record what they see under lock_, where the tests read it. Most
 * requests go through an HTTP client, while raw connections send heads that are oversized, slow or
 * chunked. The last test uses no fixture, because it needs the time between start and run.
 */
#include "gui/browser/shell.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/patience.h"
#include "testing/sockets.h"
#include "testing/wait.h"

namespace tarnwick::gui::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The refusal cases below are built from this value: one changes its last character, one leaves it
// off.
constexpr const char* kToken = "0123456789abcdef";

// A running browser shell with the two windows, a tray and a command handler, and an HTTP client
// that presents the token unless a test says otherwise.
class BrowserShellTest : public ::testing::Test {
 protected:
  // The handlers are set before run starts, because run takes up waiting calls first. SetUp
  // returns once the windows and the tray exist, so tests need not wait for them.
  void SetUp() override {
    BrowserOptions options;
    options.token = kToken;
    options.opener = [this](const std::string& address) {
      std::lock_guard<std::mutex> hold(lock_);
      opened_.push_back(address);
    };
    auto started = BrowserShell::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    shell_ = std::move(*started);
    shell_->set_command_handler([](Invocation& call) {
      if (call.command == "echo") {
        // echo answers from another thread, after the handler has returned. The responder and the
        // arguments are copied because call is a reference.
        std::thread([respond = call.respond, args = call.args] { respond(Reply::value(args.dump())); }).detach();
        return true;
      }
      if (call.command == "refuse") {
        call.respond(Reply::rejection("参数错误"));
        return true;
      }
      // False means the command is unknown, which the bridge answers with 404.
      return false;
    });
    // Runs on the runner thread, hence the lock around the list that tests read.
    shell_->set_window_event_handler([this](const std::string& label, WindowEventKind kind) {
      std::lock_guard<std::mutex> hold(lock_);
      window_events_.emplace_back(label, kind);
    });
    // main keeps the defaults for visible and focus and so starts shown and focused; popover
    // starts hidden and without the focus.
    std::vector<WindowConfig> windows(2);
    windows[0].label = "main";
    windows[0].url = "index.html";
    windows[0].size = {1024, 768};
    windows[0].center = true;
    windows[1].label = "popover";
    windows[1].url = "/popover";
    windows[1].size = {340, 480};
    windows[1].visible = false;
    windows[1].focus = false;
    runner_ = std::thread([this, windows] {
      auto ran = shell_->run(windows, [this](Shell& shell) {
        // The third value of the "sep" entry disables it, which the tray test relies on for its
        // 400.
        auto built = shell.build_tray({"Tarnwick",
                                       {{"show", "显示主窗口"}, {"sep", "---", false}, {"quit", "退出"}},
                                       [this](const std::string& id) {
                                         std::lock_guard<std::mutex> hold(lock_);
                                         tray_items_.push_back(id);
                                         changed_.notify_all();
                                       },
                                       [this](const TrayClick& click) {
                                         std::lock_guard<std::mutex> hold(lock_);
                                         clicks_.push_back(click);
                                         changed_.notify_all();
                                       }});
        // The flag is set even when the tray could not be built; the failure then comes back
        // through run and shows as exit code -1.
        std::lock_guard<std::mutex> hold(lock_);
        set_up_ = true;
        changed_.notify_all();
        return built;
      });
      // -1 stands for a run that failed, and the initial -2 for one that has not returned.
      exit_code_ = ran ? *ran : -1;
    });
    ASSERT_TRUE(wait([this] { return set_up_; }));
  }

  void TearDown() override {
    // quit has to come before the join, since run returns only after it. shell_ is null if the
    // start failed, and a test that ended run itself has already joined the runner.
    if (shell_) shell_->quit(0);
    if (runner_.joinable()) runner_.join();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(testing::patient(10s));
    return c;
  }
  httplib::Headers token_headers() const { return {{"X-Tarnwick-Token", kToken}}; }

  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) const {
    // Empty headers mean the right token, so a test that wants to send none has to use client()
    // directly.
    if (headers.empty()) headers = token_headers();
    return client().Post(path.c_str(), headers, body, "application/json");
  }

  template <typename Pred>
  bool wait(Pred done) {
    // done is called with lock_ held and must not lock it again. Conditions that take the lock
    // themselves go through testing::eventually instead.
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, testing::patient(10s), done);
  }

  std::unique_ptr<BrowserShell> shell_;
  std::thread runner_;
  // Written by the runner thread without the lock, so it is read after joining that thread.
  int exit_code_ = -2;
  bool set_up_ = false;
  // Guards set_up_ and the recorded lists below, which the shell's threads and the test share.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::vector<std::string> tray_items_;
  std::vector<TrayClick> clicks_;
  std::vector<std::pair<std::string, WindowEventKind>> window_events_;
};

TEST_F(BrowserShellTest, AddressNamesLoopbackPortAndToken) {
  EXPECT_EQ(shell_->address(), "http://127.0.0.1:" + std::to_string(shell_->port()) + "/?token=" + kToken);
}

// Each case is tried on a page, a POST call and the GET version route. The calls are refused in
// all cases; the page depends on page_refused.
TEST_F(BrowserShellTest, RefusesRequestsWithoutTheRightTokenHostOrOrigin) {
  const std::string port = std::to_string(shell_->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    bool page_refused;  // the pages themselves need no token, only a right one when one is named
  };
  // The host and origin cases carry the right token, so that their refusal can come from nothing
  // else. A wrong token in the header refuses even a page that would have been served without one.
  const Case cases[] = {
      {"no token", {}, false},
      {"wrong token", {{"X-Tarnwick-Token", "0123456789abcdeX"}}, true},
      {"token prefix", {{"X-Tarnwick-Token", "0123456789abcde"}}, true},
      // A cookie goes to every port of the host, so it is no credential at all.
      {"the token as a cookie", {{"Cookie", std::string("tarnwick_token=") + kToken}}, false},
      {"foreign host", {{"X-Tarnwick-Token", kToken}, {"Host", "evil.example"}}, true},
      {"localhost by name", {{"X-Tarnwick-Token", kToken}, {"Host", "localhost:" + port}}, true},
      {"foreign origin", {{"X-Tarnwick-Token", kToken}, {"Origin", "http://evil.example"}}, true},
      {"other port origin", {{"X-Tarnwick-Token", kToken}, {"Origin", "http://127.0.0.1:1"}}, true},
  };
  for (const Case& c : cases) {
    auto page = client().Get("/popover", c.headers);
    ASSERT_TRUE(page) << c.what;
    EXPECT_EQ(page->status, c.page_refused ? 403 : 200) << c.what;
    auto call = client().Post("/bridge/invoke/echo", c.headers, "{}", "application/json");
    ASSERT_TRUE(call) << c.what;
    EXPECT_EQ(call->status, 403) << c.what;
    auto version = client().Get("/bridge/version", c.headers);
    ASSERT_TRUE(version) << c.what;
    EXPECT_EQ(version->status, 403) << c.what;
  }
  // The address's token counts for nothing but a page load, and there only when it is right.
  auto query_post =
      client().Post((std::string("/bridge/invoke/echo?token=") + kToken).c_str(), "{}", "application/json");
  ASSERT_TRUE(query_post);
  // The token in the address is right here, but a POST to the bridge is no page load, so admit
  // does not look at it.
  EXPECT_EQ(query_post->status, 403);
  // The same page without a token would be served; naming a wrong one is what refuses it.
  auto stale_address = client().Get("/?token=token-of-an-earlier-run");
  ASSERT_TRUE(stale_address);
  EXPECT_EQ(stale_address->status, 403);
}

// Checks the headers on a page and on a bridge answer, since both get the common set.
TEST_F(BrowserShellTest, PagesSetNoCookieAndForbidFramingAndForeignSources) {
  auto page = client().Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(page->body.find("<div id=\"app\">"), std::string::npos);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  // The semicolon belongs to the check: it shows that nothing follows 'self' in the script
  // sources.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  // The popover page's own inline style block is allowed by its hash, nothing else inline.
  EXPECT_NE(policy.find("style-src 'self' 'sha256-"), std::string::npos) << policy;
  // Holds for builds without the development server, which adds 'unsafe-inline' to the styles.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  auto answer = post("/bridge/invoke/echo", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY");
}

// What anyone on the machine may send before being admitted stays within fixed bounds, and a
// refused request's body is never waited for.
TEST_F(BrowserShellTest, OversizedHeadsAndBodiesAreRefusedWithTheirStatus) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(shell_->port()) + "\r\n";
  const std::string token = std::string("X-Tarnwick-Token: ") + kToken + "\r\n";
  std::string many_fields;
  // Gives X-0 to X-100, which is 101 fields even before the case adds Host.
  for (int i = 0; i < 101; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  };
  // Each size is just past or well past its bound: 9000 against 8192 bytes, 70000 against 65536,
  // and 16777217, which is 16 MiB plus one byte. The refused requests announce 200 MiB and still
  // get 403, not 413, which shows that admission is decided before the size of the body.
  const Case cases[] = {
      {"a request line past 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 "},
      {"101 header fields", "GET / HTTP/1.1\r\n" + host + many_fields + "\r\n", "HTTP/1.1 431 "},
      {"a header block past 64 KiB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"an admitted body past 16 MiB",
       "POST /bridge/invoke/echo HTTP/1.1\r\n" + host + token + "Content-Length: 16777217\r\n\r\n", "HTTP/1.1 413 "},
      // The body is announced and never sent: the answer comes without it.
      {"a refused request's body", "POST /bridge/invoke/echo HTTP/1.1\r\n" + host + "Content-Length: 209715200\r\n\r\n",
       "HTTP/1.1 403 "},
      {"a refused request from another site",
       "POST /bridge/invoke/echo HTTP/1.1\r\n" + host + token +
           "Origin: http://127.0.0.1:1\r\nContent-Type: text/plain\r\nContent-Length: 209715200\r\n\r\n",
       "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    // A raw connection sends the head exactly as written and shows whether the other side closes.
    testing::RawConnection connection(shell_->port());
    ASSERT_TRUE(connection.connected()) << c.what;
    ASSERT_TRUE(connection.send(c.head)) << c.what;
    const std::string answer = connection.read_to_end();
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.what << ": " << answer.substr(0, 80);
    // The connection has to close after a refusal: the unread body would otherwise be taken for
    // the next request.
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.what;
    EXPECT_TRUE(connection.peer_closed()) << c.what << ": the connection stayed open";
  }
  // An endless request line is cut off once it passes the bound, not buffered to its end.
  testing::RawConnection endless(shell_->port());
  ASSERT_TRUE(endless.send("GET /"));
  const std::string slab(64 * 1024, 'a');
  bool refused = false;
  // 1024 slabs of 64 KiB make 64 MiB. send starts to fail once the shell has closed the
  // connection, which ends the loop.
  for (int i = 0; i < 1024 && !refused; ++i) refused = !endless.send(slab);
  EXPECT_TRUE(refused) << "64 MiB of one request line were taken";
  // The shell still answers.
  auto fine = post("/bridge/invoke/echo", std::string(1024 * 1024, ' ') + "{}");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST_F(BrowserShellTest, ChunkedBodiesAndExpectContinueAreRead) {
  testing::RawConnection connection(shell_->port());
  // Connection: close makes the shell end the connection after the answer, which read_to_end waits
  // for.
  ASSERT_TRUE(connection.send("POST /bridge/invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) +
                              "\r\nX-Tarnwick-Token: " + kToken +
                              "\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"));
  // The body is held back until this line arrives, as a client that sends Expect: 100-continue
  // does.
  EXPECT_EQ(connection.read_line(), "HTTP/1.1 100 Continue\r\n");
  // Two chunks of 4 and 3 bytes, the second with an extension to be ignored, join to {"a":1}; the
  // chunk of size 0 ends the body.
  ASSERT_TRUE(connection.send("4\r\n{\"a\"\r\n3;x=y\r\n:1}\r\n0\r\n\r\n"));
  const std::string answer = connection.read_to_end();
  // The leading line break is the blank line that ends the 100 Continue, of which read_line took
  // just the first line.
  EXPECT_TRUE(answer.starts_with("\r\nHTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"a\":1}")) << answer;
}

// Connections that send slowly or not at all, and open event streams, hold no thread that calls
// need: every one of them waits on the one serving thread, which goes on answering.
TEST_F(BrowserShellTest, SlowConnectionsAndOpenStreamsDoNotHoldUpCalls) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(shell_->port()) + "\r\n";
  std::vector<std::unique_ptr<testing::RawConnection>> slow, streams;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<testing::RawConnection>(shell_->port()));
    // The head lacks its closing blank line, so the shell has to go on waiting for the rest.
    ASSERT_TRUE(slow.back()->send("POST /bridge/invoke/echo HTTP/1.1\r\n" + host));
    streams.push_back(std::make_unique<testing::RawConnection>(shell_->port()));
    ASSERT_TRUE(
        streams.back()->send("GET /bridge/events HTTP/1.1\r\n" + host + "X-Tarnwick-Token: " + kToken + "\r\n\r\n"));
  }
  // All 40 streams must open while the 40 unfinished heads are still pending.
  for (auto& stream : streams) ASSERT_EQ(stream->read_line(), "HTTP/1.1 200 OK\r\n");
  // One more field, and still no blank line: the head grows but does not end.
  for (auto& connection : slow) ASSERT_TRUE(connection->send("X-Slow: 1\r\n"));
  auto answer = post("/bridge/invoke/echo", R"({"n":1})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);

  // A head that does not arrive in time ends its connection; streams stay open.
  for (auto& connection : slow) {
    // The connection ends without any status line, so the text read is empty.
    EXPECT_EQ(connection->read_to_end(), "") << "a slow connection got an answer";
    EXPECT_TRUE(connection->peer_closed()) << "a slow connection was kept past its deadline";
  }
  // Sent after the slow connections have ended, which shows that their deadline does not apply to
  // open streams.
  ASSERT_TRUE(shell_->emit("probe", "1"));
  for (auto& stream : streams) {
    std::string seen;
    // Reads line by line until the event's name appears; a stream that ended would give no line
    // and fail the test.
    while (seen.find("event: probe") == std::string::npos) {
      auto line = stream->read_line();
      ASSERT_TRUE(line) << "a stream ended: " << seen;
      seen += *line;
    }
  }
}

// A page that stops reading its stream while large events go out held every one of them until
// its write deadline; past the byte bound its stream ends instead, and the frames go with it.
TEST_F(BrowserShellTest, AStreamThatNeverReadsIsEndedInsteadOfHoldingEveryEvent) {
  testing::RawConnection stalled(shell_->port());
  // A small receive buffer lets the kernel take little of the stream, so the unread events pile up
  // in the shell and reach its bound.
  const int small = 16 * 1024;
  ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stalled.send("GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) +
                           "\r\nX-Tarnwick-Token: " + kToken + "\r\n\r\n"));
  ASSERT_EQ(stalled.read_line(), "HTTP/1.1 200 OK\r\n");
  constexpr int kEvents = 64;
  const std::string large = "\"" + std::string(1024 * 1024, 'x') + "\"";
  // 64 events of 1 MiB each. emit goes on succeeding after the stalled stream has been given up,
  // since one reader's trouble is no error for the sender.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(shell_->emit("port-update", large));

  // Read at last: what had gone out, then the end of the stream.
  const std::string rest = stalled.read_to_end();
  EXPECT_TRUE(stalled.peer_closed()) << "the stream was kept open";
  // The chunk of size 0 is the regular end of a chunked answer, so the stream was finished and not
  // just cut off.
  EXPECT_TRUE(rest.ends_with("\r\n0\r\n\r\n")) << rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 64));
  std::size_t delivered = 0;
  for (auto at = rest.find("event: port-update"); at != std::string::npos; at = rest.find("event: port-update", at + 1))
    ++delivered;
  // Fewer events than were sent means that the rest were dropped with the stream.
  EXPECT_LT(delivered, static_cast<std::size_t>(kEvents));
  // Other pages go on being served.
  auto answer = post("/bridge/invoke/echo", R"({"n":1})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(BrowserShellTest, InvokeAnswersValueRejectionOrUnknownCommand) {
  auto value = post("/bridge/invoke/echo", R"({"port":3000,"force":true})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->status, 200);
  // Compared as JSON and not as text, because nlohmann::json writes the keys in sorted order, with
  // force before port.
  EXPECT_EQ(Json::parse(value->body), Json({{"port", 3000}, {"force", true}}));

  auto empty = post("/bridge/invoke/echo", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  // An empty body counts as no arguments, and the command sees an empty object.
  EXPECT_EQ(Json::parse(empty->body), Json::object());

  auto refused = post("/bridge/invoke/refuse", "{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  // The rejection travels as a JSON string, and its text outside ASCII must come back unchanged.
  EXPECT_EQ(Json::parse(refused->body), "参数错误");

  // Command names are matched with their case, so Echo is not echo.
  auto unknown = post("/bridge/invoke/Echo", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(Json::parse(unknown->body).is_string());

  // Arguments have to be an object: an array, a string, broken text and a plain null are all
  // refused before the command runs.
  for (const char* body : {"[1,2]", "\"text\"", "{broken", "null"}) {
    auto bad = post("/bridge/invoke/echo", body);
    ASSERT_TRUE(bad) << body;
    EXPECT_EQ(bad->status, 400) << body;
    EXPECT_TRUE(Json::parse(bad->body).is_string()) << body;
  }
}

// Writing or copying a JSON value recurses once per level: a page's hostile nesting is refused
// before it can exhaust the stack, and the shell goes on answering.
TEST_F(BrowserShellTest, BodiesNestedTooDeepAreRefused) {
  // The brackets are balanced, so the text is valid JSON and depth is the only reason to refuse
  // it. The outer object adds one level: nested(100) is 101 deep, under the limit of 128.
  const auto nested = [](std::size_t levels) {
    return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // Both routes parse a body from the page, so both must apply the limit.
  for (const std::string path : {"/bridge/invoke/echo", "/bridge/emit/port-update"}) {
    auto deep = post(path, nested(200000));
    ASSERT_TRUE(deep) << path;
    EXPECT_EQ(deep->status, 400) << path;
    EXPECT_NE(Json::parse(deep->body).get<std::string>().find("nested more than 128 levels deep"), std::string::npos);

    auto fine = post(path, nested(100));
    ASSERT_TRUE(fine) << path;
    EXPECT_EQ(fine->status, 200) << path;
  }
}

TEST_F(BrowserShellTest, EventsReachEveryOpenStream) {
  std::mutex seen_lock;
  std::string seen[2];
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      auto c = client();
      c.Get("/bridge/events", token_headers(), [&](const char* data, std::size_t size) {
        // Two reader threads append while the test thread looks at the same strings.
        std::lock_guard<std::mutex> hold(seen_lock);
        seen[i].append(data, size);
        // Returning false makes the client end the request, so each reader stops at the last event
        // of the test.
        return seen[i].find("event: idle-warning") == std::string::npos;
      });
    });
  }
  // Emitted until both streams are open; each stream then sees both events in order.
  ASSERT_TRUE(testing::eventually([&] {
    {
      std::lock_guard<std::mutex> hold(seen_lock);
      // Any text at all shows that a stream is open. An event sent before a stream opened does not
      // reach it, which is why the probe is repeated.
      if (!seen[0].empty() && !seen[1].empty()) return true;
    }
    EXPECT_TRUE(shell_->emit("probe", "null"));
    std::this_thread::sleep_for(20ms);
    return false;
  }));
  // Several write slices long, and not a whole number of them.
  const std::string update = R"({"ports":[],"count":0,"note":")" + std::string(40'000, 'x') + R"("})";
  ASSERT_TRUE(shell_->emit("port-update", update));
  // Emitted by a page through the bridge, where the event above came from the shell itself; both
  // have to reach the two streams.
  auto page_emit = post("/bridge/emit/idle-warning", R"({"pid":7})");
  ASSERT_TRUE(page_emit);
  EXPECT_EQ(page_emit->status, 200);
  // After the joins no thread writes to seen, so it is read below without the lock.
  for (auto& reader : readers) reader.join();
  for (const std::string& stream : seen) {
    // The search covers the whole frame up to its blank line, so a piece lost or doubled between
    // two writes would make it fail.
    const auto update_at = stream.find("event: port-update\ndata: " + update + "\n\n");
    const auto warning = stream.find("event: idle-warning\ndata: {\"pid\":7}\n\n");
    EXPECT_NE(update_at, std::string::npos) << stream.substr(0, 200);
    EXPECT_NE(warning, std::string::npos) << stream.substr(0, 200);
    EXPECT_LT(update_at, warning);
  }
}

// An event name is written into the stream as it is; one with a line break would make up
// frames of its own.
TEST_F(BrowserShellTest, EventNamesOutsideThePlainCharactersAreRefused) {
  // Letters of either case, digits, dash, colon, dot and underscore are allowed.
  for (const char* name : {"port-update", "tarnwick:show-port-detail", "a.b_C9"}) {
    auto answer = post(std::string("/bridge/emit/") + name, "null");
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->status, 200) << name;
  }
  // The first name decodes to "x", a line break, a data line, a blank line and a new event line,
  // which would be a frame of its own. The others hold a carriage return, a space, a letter
  // outside ASCII, a NUL and a quote.
  for (const char* name : {"x%0Adata:%20%7B%7D%0A%0Aevent:%20port-update", "x%0D", "a%20b", "%C3%A9", "a%00b", "%22"}) {
    auto answer = post(std::string("/bridge/emit/") + name, "null");
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->status, 400) << name;
  }
}

TEST_F(BrowserShellTest, WindowsAreStateThatGrantedOperationsChange) {
  auto main = shell_->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->position, (Position{448, 156}));  // centred in the 1920 x 1080 stand-in screen
  auto popover = shell_->window_state("popover");
  ASSERT_TRUE(popover);
  EXPECT_FALSE(popover->visible);

  // show comes first, because focus leaves a hidden window without the focus.
  ASSERT_TRUE(shell_->show("popover"));
  ASSERT_TRUE(shell_->focus("popover"));
  EXPECT_FALSE(shell_->window_state("main")->focused);
  EXPECT_TRUE(shell_->window_state("popover")->focused);

  // popover has the focus here, so hiding it also causes the Unfocused event looked for at the
  // end.
  auto hidden = post("/bridge/window/popover/hide", "");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 200);
  EXPECT_FALSE(shell_->window_state("popover")->visible);

  auto sized = post("/bridge/window/main/set-size", R"({"width":800,"height":600})");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->status, 200);
  EXPECT_EQ(shell_->window_state("main")->size, (Size{800, 600}));
  auto maximized = post("/bridge/window/main/toggle-maximize", "");
  ASSERT_TRUE(maximized);
  EXPECT_TRUE(shell_->window_state("main")->maximized);

  struct Refused {
    const char* path;
    int status;
  };
  // Pages may hide popover but not show it, and may not set a position at all, though the shell's
  // own methods can do both. A label that pages have no rights to gives 403, not 404. set-size is
  // permitted but fails with 400, as the empty body has no size.
  for (const Refused& r :
       {Refused{"/bridge/window/popover/show", 403}, Refused{"/bridge/window/main/set-position", 403},
        Refused{"/bridge/window/other/hide", 403}, Refused{"/bridge/window/main/set-size", 400}}) {
    auto answer = post(r.path, "");
    ASSERT_TRUE(answer) << r.path;
    EXPECT_EQ(answer->status, r.status) << r.path;
  }

  auto closed = post("/bridge/window/main/close", "");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(shell_->has_window("main"));
  auto gone = post("/bridge/window/main/hide", "");
  ASSERT_TRUE(gone);
  // Hiding main is still permitted, so the call gets as far as looking for the window and finds it
  // gone.
  EXPECT_EQ(gone->status, 404);
  WindowConfig again;
  // popover is hidden but still exists, so its label is taken.
  again.label = "popover";
  EXPECT_FALSE(shell_->build_window(again));  // labels are unique

  // Events arrive on the runner thread, later than the answers that caused them.
  ASSERT_TRUE(wait([&] {
    return std::count(window_events_.begin(), window_events_.end(),
                      std::pair<std::string, WindowEventKind>{"main", WindowEventKind::Destroyed}) == 1;
  }));
  std::lock_guard<std::mutex> hold(lock_);
  // Needs no wait of its own: the hide was dispatched before the close, and one thread runs the
  // tasks in order.
  EXPECT_NE(std::find(window_events_.begin(), window_events_.end(),
                      std::pair<std::string, WindowEventKind>{"popover", WindowEventKind::Unfocused}),
            window_events_.end());
}

TEST_F(BrowserShellTest, VersionAndOpenFollowThePermissions) {
  auto version = client().Get("/bridge/version", token_headers());
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  // The default of BrowserOptions, which the fixture leaves as it is.
  EXPECT_EQ(Json::parse(version->body), "0.1.0");

  // The first has a scheme that may not be opened; the second starts like a permitted address but
  // carries a NUL and further text after it.
  for (const char* address : {R"("file:///etc/passwd")", R"("https://example.org/\u0000 --help")"}) {
    auto refused = post("/bridge/open", address);
    ASSERT_TRUE(refused) << address;
    EXPECT_EQ(refused->status, 403) << address;
  }
  auto opened = post("/bridge/open", "\"https://example.org/download\"");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 200);
  // The opener may run after the answer has gone out, so the test polls for its record.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard<std::mutex> hold(lock_);
    return !opened_.empty();
  }));
  std::lock_guard<std::mutex> hold(lock_);
  // Exactly one entry: the refused addresses did not reach the opener.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/download"});
}

TEST_F(BrowserShellTest, TrayStandInTakesMenuItemsAndClicks) {
  auto show = post("/bridge/tray/show", "");
  ASSERT_TRUE(show);
  EXPECT_EQ(show->status, 200);
  auto click = post("/bridge/tray/click", R"({"x": 900.5, "y": 4})");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->status, 200);
  // sep exists but is disabled, nope is not in the menu, and the click has a string for x and no
  // y.
  for (const auto& [path, body, status] :
       {std::tuple{"/bridge/tray/sep", "", 400}, std::tuple{"/bridge/tray/nope", "", 404},
        std::tuple{"/bridge/tray/click", R"({"x":"1"})", 400}}) {
    auto answer = post(path, body);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, status) << path;
  }
  // The answers do not wait for the handlers, which run on the main thread.
  ASSERT_TRUE(wait([&] { return !tray_items_.empty() && !clicks_.empty(); }));
  std::lock_guard<std::mutex> hold(lock_);
  // The refused requests must have left no trace, so the one accepted item is the whole list.
  EXPECT_EQ(tray_items_, std::vector<std::string>{"show"});
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].pointer, (Position{900.5, 4}));
  EXPECT_EQ(clicks_[0].icon_size, (Size{24, 24}));
}

TEST_F(BrowserShellTest, RunLaterRunsOnTheMainThreadAfterTheDelay) {
  // Taken before the timer is set and on the same clock, so the measured span cannot be shorter
  // than the delay.
  const auto asked = std::chrono::steady_clock::now();
  std::thread::id ran_on;
  std::chrono::steady_clock::time_point ran_at;
  shell_->run_later(50ms, [&] {
    std::lock_guard<std::mutex> hold(lock_);
    ran_on = std::this_thread::get_id();
    ran_at = std::chrono::steady_clock::now();
    changed_.notify_all();
  });
  // A default id stands for no thread, so it marks that the work has not run yet.
  ASSERT_TRUE(wait([&] { return ran_on != std::thread::id(); }));
  // The runner thread called run, which makes it the shell's main thread.
  EXPECT_EQ(ran_on, runner_.get_id());
  EXPECT_GE(ran_at - asked, 50ms);
}

TEST_F(BrowserShellTest, QuitEndsRunWithTheCode) {
  shell_->quit(7);
  // Returns once run has stopped the serving. TearDown then finds nothing left to join.
  runner_.join();
  EXPECT_EQ(exit_code_, 7);
}

// A quit's own answer comes after the quit has begun; it still goes out. A call that is never
// answered is refused once the grace is over, so it cannot hold up the end.
TEST_F(BrowserShellTest, AQuitLetsTheAnswersInProgressOutAndRefusesTheRest) {
  std::thread answering;
  std::vector<std::function<void(Reply)>> unanswered;
  // Replaces the fixture's handler. It refers to local variables, so the test joins all its
  // threads before they go out of scope.
  shell_->set_command_handler([&](Invocation& call) {
    std::lock_guard<std::mutex> hold(lock_);
    if (call.command == "quit") {
      answering = std::thread([this, respond = call.respond] {
        // The quit begins before its own answer exists. The 300 ms give run time to leave its loop
        // and enter stop, which has to hold on for this answer.
        shell_->quit(0);
        std::this_thread::sleep_for(300ms);
        respond(Reply::value("null"));
      });
    } else {
      // Keeping the responder leaves the call open, as if its command never finished.
      unanswered.push_back(call.respond);
      changed_.notify_all();
    }
    return true;
  });
  int never_status = 0;
  std::thread never([&] {
    if (auto answer = post("/bridge/invoke/never", "{}")) never_status = answer->status;
  });
  // The unanswered call must be in progress before the quit is sent, or it might be turned away
  // for another reason.
  ASSERT_TRUE(wait([&] { return !unanswered.empty(); }));
  const auto quit = post("/bridge/invoke/quit", "{}");
  never.join();
  runner_.join();
  answering.join();

  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quit->body, "null");
  EXPECT_EQ(never_status, 503);
  EXPECT_EQ(exit_code_, 0);
}

// A script reads the address line and calls at once, before velmora has installed its handler.
TEST(BrowserShellStartTest, ACallBeforeRunWaitsForTheHandlerInsteadOfFindingNoCommand) {
  BrowserOptions options;
  options.token = kToken;
  // The server takes connections from here on, though run has not been called.
  auto started = BrowserShell::start(std::move(options));
  ASSERT_TRUE(started) << started.error();
  BrowserShell& shell = **started;

  int status = 0;
  std::string body;
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", shell.port());
    client.set_read_timeout(testing::patient(10s));
    if (auto early =
            client.Post("/bridge/invoke/echo", {{"X-Tarnwick-Token", kToken}}, R"({"n":1})", "application/json")) {
      status = early->status;
      body = early->body;
    }
  });
  // Gives the call time to arrive and be put into early_ before there is a handler.
  std::this_thread::sleep_for(200ms);
  shell.set_command_handler([](Invocation& call) {
    if (call.command != "echo") return false;
    call.respond(Reply::value(call.args.dump()));
    return true;
  });
  // No windows and no setup are needed: run hands on the waiting call before it enters its loop.
  std::thread runner([&] { (void)shell.run({}, nullptr); });
  // The answer must be in before quit, which refuses calls that are left open.
  caller.join();
  shell.quit(0);
  runner.join();

  EXPECT_EQ(status, 200) << body;
  // Parsing without exceptions turns a broken body into a value that matches nothing, so the
  // comparison fails and the test does not throw.
  EXPECT_EQ(Json::parse(body, nullptr, false), Json::parse(R"({"n":1})"));
}

}  // namespace
}  // namespace tarnwick::gui::browser
