#include "gui/browser/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <span>
#include <system_error>

#include "core/base/http_status.h"
#include "gui/bridge_routes.h"

namespace tarnwick::gui::browser {

namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;
using asio::experimental::as_tuple;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A request's head must be complete this long after the connection is ready for it, which also
// ends keep-alive connections left idle.
constexpr auto kHeadDeadline = 5s;
constexpr auto kBodyDeadline = 10s;
// For each write: a client that stops reading is let go.
constexpr auto kWriteDeadline = 10s;
// A comment on an idle event stream finds streams whose page went away.
constexpr auto kStreamKeepAlive = 15s;
constexpr auto kStopGrace = 3s;
// A request waiting for its handler looks for a stop's cut-off this often, and a stop then
// gives the refusals this long to go out.
constexpr auto kCutOffCheck = 100ms;
constexpr auto kRefusalGrace = 3 * kCutOffCheck;
// After an accept failure for lack of descriptors, retrying at once would spin.
constexpr auto kAcceptBackoff = 100ms;
constexpr std::size_t kReadChunk = 4096;
constexpr auto kLingerDeadline = 1s;
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kChunkLineLimit = 1024;
// Descriptors left to the rest of the program (its files, the pipes of its children, the
// service's socket, webhook deliveries): a quarter of the limit, and never fewer than this.
constexpr std::size_t kDescriptorReserve = 64;
constexpr std::size_t kFewestConnections = 16;

// How many connections may be open at once under the process's descriptor limit.
std::size_t connection_budget() {
  rlimit limit{};
  const std::size_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  const std::size_t reserve = std::max(kDescriptorReserve, soft / 4);
  return soft > reserve + kFewestConnections ? soft - reserve : kFewestConnections;
}

bool out_of_descriptors(const asio::error_code& failed) {
  return failed == asio::error::no_descriptors || failed == std::errc::too_many_files_open_in_system;
}

// A timer that another thread asks to fire early; the pointer is set and cleared on the
// serving thread only, by the coroutine whose frame holds the timer.
struct Wakeup {
  asio::steady_timer* timer = nullptr;
};

// An answer that a handler gives from any thread.
struct Pending {
  std::mutex lock;
  std::optional<HttpResponse> answer;
  Wakeup wakeup;
};

// Counts a request in progress, so that a stop waits for its answer to go out.
class Busy {
 public:
  explicit Busy(std::atomic<int>& count) : count_(count) { ++count_; }
  ~Busy() { --count_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

HttpResponse text_answer(int status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  response.body = json_string(text);
  return response;
}

// Hands work to the serving thread from other threads for as long as the server exists; a
// handler that answers after the end finds nobody to post to instead of a destroyed context.
class HttpServer::Relay {
 public:
  explicit Relay(asio::io_context& io) : io_(&io) {}

  void post(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(lock_);
    if (io_) asio::post(*io_, std::move(work));
  }
  void close() {
    std::lock_guard<std::mutex> hold(lock_);
    io_ = nullptr;
  }

 private:
  std::mutex lock_;
  asio::io_context* io_;
};

// One client's connection: its socket, the bytes read and not yet used, and a watchdog that
// closes the socket when the deadline of the current step passes.
class HttpServer::Connection {
 public:
  explicit Connection(tcp::socket socket) : socket(std::move(socket)), watchdog(this->socket.get_executor()) {}

  void deadline_in(Clock::duration patience) { watchdog.expires_after(patience); }
  void no_deadline() { watchdog.expires_at(Clock::time_point::max()); }
  void close() {
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    watchdog.cancel();
  }

  tcp::socket socket;
  asio::steady_timer watchdog;
  std::string buffer;
  // Set while no request of this connection is being answered (it waits for one, or lingers
  // after a refusal): such connections make room when connections run short, oldest first.
  std::optional<Clock::time_point> waiting_since;
};

namespace {

using Connection = HttpServer::Connection;

awaitable<void> watch(std::shared_ptr<Connection> connection) {
  while (connection->socket.is_open()) {
    co_await connection->watchdog.async_wait(as_tuple(use_awaitable));
    if (connection->watchdog.expiry() <= Clock::now()) {
      connection->close();
      co_return;
    }
  }
}

// Reads what the client has sent next; false once it has gone, failed or timed out.
awaitable<bool> fill(Connection& connection) {
  std::array<char, kReadChunk> chunk;
  auto [failed, got] = co_await connection.socket.async_read_some(asio::buffer(chunk), as_tuple(use_awaitable));
  if (failed) co_return false;
  connection.buffer.append(chunk.data(), got);
  co_return true;
}

// The next line of the buffer, read as needed up to `limit` bytes; nothing when the client went
// away or sent a longer line.
awaitable<std::optional<std::string>> read_line(Connection& connection, std::size_t limit) {
  std::size_t end;
  while ((end = connection.buffer.find('\n')) == std::string::npos) {
    if (connection.buffer.size() > limit || !co_await fill(connection)) co_return std::nullopt;
  }
  std::string line = connection.buffer.substr(0, end);
  connection.buffer.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  co_return line;
}

// The body as its framing says; a refusal with status 0 means the client went away.
awaitable<core::Result<std::string, HttpRefusal>> read_body(Connection& connection, BodyFraming framing) {
  if (!framing.chunked) {
    // Room for the whole body at once, and the body taken out of the buffer rather than copied:
    // a body of 16 MiB then costs 16 MiB, not three times as much.
    connection.buffer.reserve(framing.length);
    while (connection.buffer.size() < framing.length) {
      if (!co_await fill(connection)) co_return core::fail(HttpRefusal{0, ""});
    }
    std::string rest = connection.buffer.substr(framing.length);
    connection.buffer.resize(framing.length);
    std::string body = std::move(connection.buffer);
    connection.buffer = std::move(rest);
    co_return body;
  }
  std::string body;
  for (;;) {
    const auto line = co_await read_line(connection, kChunkLineLimit);
    if (!line) co_return core::fail(HttpRefusal{400, "a chunk size line is malformed"});
    const auto size = chunk_size(*line);
    if (!size || body.size() + *size > kBodyLimit) {
      co_return core::fail(size ? HttpRefusal{413, "the body is larger than 16 MiB"}
                                : HttpRefusal{400, "a chunk size line is malformed"});
    }
    if (*size == 0) break;
    while (connection.buffer.size() < *size + 2) {
      if (!co_await fill(connection)) co_return core::fail(HttpRefusal{0, ""});
    }
    if (connection.buffer.compare(*size, 2, "\r\n") != 0)
      co_return core::fail(HttpRefusal{400, "a chunk is malformed"});
    body.append(connection.buffer, 0, *size);
    connection.buffer.erase(0, *size + 2);
  }
  // Trailer fields, which nothing here uses.
  for (std::size_t taken = 0;;) {
    const auto line = co_await read_line(connection, kHeaderBlockLimit - taken);
    if (!line) co_return core::fail(HttpRefusal{431, "the trailer fields pass 64 KiB"});
    if (line->empty()) break;
    taken += line->size();
  }
  co_return body;
}

awaitable<bool> write_all(Connection& connection, std::span<const asio::const_buffer> buffers) {
  connection.deadline_in(kWriteDeadline);
  auto [failed, written] = co_await asio::async_write(connection.socket, buffers, as_tuple(use_awaitable));
  co_return !failed;
}

awaitable<bool> write_chunk(Connection& connection, std::string_view data) {
  char size[24];
  const int length = std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  const std::array<asio::const_buffer, 3> buffers{asio::buffer(size, static_cast<std::size_t>(length)),
                                                  asio::buffer(data), asio::buffer("\r\n", 2)};
  co_return co_await write_all(connection, buffers);
}

// After a refusal: the answer is followed by the end of our side, and whatever the client still
// sends is read into a small scratch area and dropped for a moment, never kept, so that closing
// with unread bytes does not reset the connection before the client has read the answer.
awaitable<void> close_after_refusal(Connection& connection) {
  connection.waiting_since = Clock::now();
  asio::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  connection.deadline_in(kLingerDeadline);
  std::array<char, kReadChunk> scratch;
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    auto [failed, got] = co_await connection.socket.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
    if (failed) break;
    dropped += got;
  }
  connection.close();
}

bool expects_continue(const HttpRequest& request) {
  const auto expect = request.header("Expect");
  return expect && (*expect == "100-continue" || *expect == "100-Continue");
}

}  // namespace

HttpServer::HttpServer() : work_(asio::make_work_guard(io_)), acceptor_(io_), relay_(std::make_shared<Relay>(io_)) {}

core::TextResult<std::unique_ptr<HttpServer>> HttpServer::listen(std::optional<std::uint16_t> port) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port.value_or(0));
  asio::error_code failed;
  tcp::acceptor& acceptor = server->acceptor_;
  acceptor.open(endpoint.protocol(), failed);
  // Address reuse only: a shared port would let a second process take part of the pages' requests.
  if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
  if (!failed) acceptor.bind(endpoint, failed);
  if (!failed) acceptor.listen(tcp::acceptor::max_listen_connections, failed);
  if (failed) {
    return core::fail(
        (port ? "cannot listen on 127.0.0.1:" + std::to_string(*port) : std::string("cannot listen on 127.0.0.1")) +
        ": " + failed.message());
  }
  server->port_ = acceptor.local_endpoint().port();
  return server;
}

void HttpServer::serve(HttpHandlers handlers) {
  handlers_ = std::move(handlers);
  connection_limit_ = connection_budget();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

HttpServer::~HttpServer() {
  stop();
  relay_->close();
}

void HttpServer::stop() {
  if (stopping_.exchange(true)) return;
  asio::error_code ignored;
  if (!thread_.joinable()) {
    acceptor_.close(ignored);
    return;
  }
  asio::post(io_, [this] {
    asio::error_code ignored;
    acceptor_.close(ignored);
  });
  // An answer that follows the stop closely (the quit's own, which comes after the quit) still
  // goes out.
  const auto drain = [this](Clock::duration patience) {
    const auto until = Clock::now() + patience;
    while (busy_.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  };
  drain(kStopGrace);
  cut_off_ = true;
  drain(kRefusalGrace);
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  asio::post(io_, [this, closed] {
    for (const auto& weak : connections_) {
      if (auto connection = weak.lock()) connection->close();
    }
    closed->set_value();
  });
  done.wait_for(1s);
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

awaitable<void> HttpServer::accept_loop() {
  asio::steady_timer backoff(io_);
  for (;;) {
    auto [failed, socket] = co_await acceptor_.async_accept(as_tuple(use_awaitable));
    if (stopping_ || !acceptor_.is_open()) co_return;
    if (failed) {
      // Out of descriptors all the same (the rest of the program took them): an idle connection
      // makes room at once, else the accept is tried again a moment later.
      if (!out_of_descriptors(failed) || !close_oldest_waiting()) {
        backoff.expires_after(kAcceptBackoff);
        co_await backoff.async_wait(as_tuple(use_awaitable));
      }
      continue;
    }
    std::erase_if(connections_, [](const auto& weak) {
      const auto connection = weak.lock();
      return !connection || !connection->socket.is_open();
    });
    if (connections_.size() >= connection_limit_ && !close_oldest_waiting()) {
      // Every connection is answering a request or streaming: the new one is turned away
      // rather than take the reserve.
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(connection);
    asio::co_spawn(io_, serve(std::move(connection)), asio::detached);
  }
}

bool HttpServer::close_oldest_waiting() {
  std::shared_ptr<Connection> oldest;
  for (const auto& weak : connections_) {
    auto connection = weak.lock();
    if (!connection || !connection->socket.is_open() || !connection->waiting_since) continue;
    if (!oldest || *connection->waiting_since < *oldest->waiting_since) oldest = std::move(connection);
  }
  if (!oldest) return false;
  oldest->close();
  return true;
}

awaitable<HttpResponse> HttpServer::answer(HttpRequest request) {
  auto pending = std::make_shared<Pending>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  pending->wakeup.timer = &timer;
  handlers_.handle(std::move(request), [pending, relay = relay_](HttpResponse response) {
    {
      std::lock_guard<std::mutex> hold(pending->lock);
      if (pending->answer) return;
      pending->answer = std::move(response);
    }
    relay->post([pending] {
      if (pending->wakeup.timer) pending->wakeup.timer->cancel();
    });
  });
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(pending->lock);
      if (pending->answer) {
        pending->wakeup.timer = nullptr;
        co_return std::move(*pending->answer);
      }
    }
    if (cut_off_) {
      pending->wakeup.timer = nullptr;
      co_return text_answer(503, kEndingText);
    }
    // Woken at once by the answer; the slices only notice a stop's cut-off.
    timer.expires_after(kCutOffCheck);
    co_await timer.async_wait(as_tuple(use_awaitable));
  }
}

awaitable<bool> HttpServer::write_response(Connection& connection, const HttpResponse& response, bool head_only,
                                           bool closing) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head.append(core::http::reason_phrase(response.status)).append("\r\n");
  const auto field = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  for (const auto& [name, value] : handlers_.common_headers) field(name, value);
  for (const auto& [name, value] : response.headers) field(name, value);
  field("Content-Type", response.content_type);
  if (response.events) {
    field("Transfer-Encoding", "chunked");
  } else {
    field("Content-Length", std::to_string(response.body.size()));
  }
  if (closing) field("Connection", "close");
  head += "\r\n";
  const bool with_body = !head_only && !response.events;
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                                  asio::buffer(with_body ? std::string_view(response.body) : "")};
  co_return co_await write_all(connection, buffers);
}

awaitable<void> HttpServer::stream_events(Connection& connection, const HttpResponse& response) {
  const auto& subscriber = response.events;
  asio::steady_timer idle(connection.socket.get_executor());
  auto wakeup = std::make_shared<Wakeup>(Wakeup{&idle});
  subscriber->set_waker([relay = relay_, wakeup] {
    relay->post([wakeup] {
      if (wakeup->timer) wakeup->timer->cancel();
    });
  });
  for (bool open = true; open;) {
    while (auto frame = subscriber->take()) {
      if (!co_await write_chunk(connection, *frame)) {
        open = false;
        break;
      }
    }
    if (!open) break;
    if (subscriber->closed() || stopping_) {
      // The last chunk ends the body, so the client sees a stream that ended, not one cut off.
      const std::array<asio::const_buffer, 1> last{asio::buffer("0\r\n\r\n", 5)};
      co_await write_all(connection, last);
      break;
    }
    connection.no_deadline();
    idle.expires_after(kStreamKeepAlive);
    auto [woken] = co_await idle.async_wait(as_tuple(use_awaitable));
    if (!woken && !co_await write_chunk(connection, ": keep-alive\n\n")) break;
  }
  wakeup->timer = nullptr;
  subscriber->set_waker(nullptr);
  if (response.ended) response.ended();
}

awaitable<void> HttpServer::serve(std::shared_ptr<Connection> connection) {
  const auto refuse = [this, &connection](HttpResponse answer) -> awaitable<void> {
    if (co_await write_response(*connection, answer, false, true)) co_await close_after_refusal(*connection);
    connection->close();
  };
  connection->deadline_in(kHeadDeadline);
  asio::co_spawn(connection->socket.get_executor(), watch(connection), asio::detached);
  for (;;) {
    connection->deadline_in(kHeadDeadline);
    connection->waiting_since = Clock::now();
    HeadScan scan = scan_head(connection->buffer);
    while (scan.kind == HeadScan::Kind::Partial) {
      if (!co_await fill(*connection)) {
        connection->close();
        co_return;
      }
      scan = scan_head(connection->buffer);
    }
    if (scan.kind == HeadScan::Kind::Refused) {
      co_await refuse(text_answer(scan.status, scan.status == 414 ? "the request line is longer than 8 KiB"
                                                                  : "the header fields pass 64 KiB or 100 fields"));
      co_return;
    }
    auto parsed = parse_head(std::string_view(connection->buffer).substr(0, scan.length));
    connection->buffer.erase(0, scan.length);
    if (!parsed) {
      co_await refuse(text_answer(parsed.error().status, parsed.error().text));
      co_return;
    }
    HttpRequest request = std::move(*parsed);
    Busy busy(busy_);
    if (stopping_) {
      co_await refuse(text_answer(503, kEndingText));
      co_return;
    }
    if (auto refused = handlers_.screen(request)) {
      co_await refuse(std::move(*refused));
      co_return;
    }
    auto framing = body_framing(request);
    if (!framing) {
      co_await refuse(text_answer(framing.error().status, framing.error().text));
      co_return;
    }
    if (expects_continue(request) && (framing->chunked || framing->length > 0)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      const std::array<asio::const_buffer, 1> go_on{asio::buffer(kContinue)};
      if (!co_await write_all(*connection, go_on)) co_return connection->close();
    }
    connection->deadline_in(kBodyDeadline);
    auto body = co_await read_body(*connection, *framing);
    if (!body) {
      if (body.error().status == 0) co_return connection->close();
      co_await refuse(text_answer(body.error().status, body.error().text));
      co_return;
    }
    request.body = std::move(*body);
    connection->waiting_since.reset();
    const bool head_only = request.method == "HEAD";
    const bool keep_alive = request.keeps_alive();
    // A command may take its time (a kill waits for its process); only a stop cuts it short.
    connection->no_deadline();
    const HttpResponse response = co_await answer(std::move(request));
    if (response.events) {
      if (co_await write_response(*connection, response, false, false)) {
        co_await stream_events(*connection, response);
      } else if (response.ended) {
        response.ended();
      }
      co_return connection->close();
    }
    const bool closing = !keep_alive || stopping_;
    if (!co_await write_response(*connection, response, head_only, closing) || closing) co_return connection->close();
  }
}

}  // namespace tarnwick::gui::browser
