#include "ipc/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "ipc/peer_cred.h"
#include "ipc/socket_path.h"

namespace tarnwick::ipc {
namespace {

namespace log = core::log;
using asio::awaitable;
using asio::use_awaitable;
using asio::experimental::as_tuple;
using asio::local::stream_protocol;
using nlohmann::json;

constexpr std::string_view kTarget = "tarnwick_ipc::server";
constexpr std::size_t kReadBufferBytes = 8192;
// Handlers may block for seconds (a kill waits for its process); these threads keep that
// away from the threads that serve the sockets.
constexpr std::size_t kHandlerThreads = 8;
// After an accept failure for lack of descriptors or memory, retrying at once would spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

using Token = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct Subscription {
  std::set<std::string> events;
  bool all = false;  // "events": [] selects every notification
};

struct Connection {
  Connection(stream_protocol::socket s, BroadcastReceiver<Notification> n)
      : socket(std::move(s)), write_token(socket.get_executor(), 1), notifications(std::move(n)) {
    write_token.try_send(asio::error_code(), true);
    // Until it subscribes, a connection takes no notification, so the channel keeps none for it.
    notifications.select([](const Notification&) { return false; });
  }

  // Writes whole lines, each with its line feed; the request loop and the forwarder take
  // turns, so a response and a notification never mix. Only called on the connection's
  // strand. Socket writes go out with MSG_NOSIGNAL, so a client that has gone fails the write
  // instead of raising SIGPIPE.
  template <typename Buffers>
  awaitable<asio::error_code> write_lines(const Buffers& buffers) {
    auto [locked, unused] = co_await write_token.async_receive(as_tuple(use_awaitable));
    if (locked) co_return locked;
    auto [ec, written] = co_await asio::async_write(socket, buffers, as_tuple(use_awaitable));
    write_token.try_send(asio::error_code(), true);
    note_failure(ec);
    co_return ec;
  }

  // A client that closed its end before its answer was written is no fault of the server.
  void note_failure(const asio::error_code& ec) {
    if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset || ec == asio::error::eof) {
      peer_gone = true;
    }
  }

  // Ends the connection from the server's side: pending reads and writes fail and the
  // forwarder stops. Only called on the connection's strand.
  void close() {
    asio::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    write_token.close();
    notifications.close();
  }

  stream_protocol::socket socket;
  Token write_token;                         // holds one token while no line is being written
  std::optional<Subscription> subscription;  // none: no notifications
  BroadcastReceiver<Notification> notifications;
  bool abandoned = false;  // closed by the server's shutdown
  bool peer_gone = false;  // a read or write failed because the client went away
};

// The open connections, so that a shutdown can close each of them and wait until they end.
class Connections {
 public:
  explicit Connections(const asio::any_io_executor& executor) : idle_(executor, 1) {}

  void add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
    open_.push_back(connection);
    ++count_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.try_send(asio::error_code(), true);
  }
  void abandon_all() {
    std::lock_guard lock(mutex_);
    for (const auto& weak : open_) {
      if (auto connection = weak.lock()) {
        asio::post(connection->socket.get_executor(), [connection] {
          log::debug(kTarget, "Connection shutdown requested");
          connection->abandoned = true;
          connection->close();
        });
      }
    }
  }
  awaitable<void> wait_until_idle() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (count_ == 0) co_return;
      }
      co_await idle_.async_receive(as_tuple(use_awaitable));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Connection>> open_;
  std::size_t count_ = 0;
  Token idle_;
};

std::variant<Subscription, JsonRpcError> read_subscription(const std::optional<json>& params) {
  if (!params || !params->is_object())
    return JsonRpcError::invalid_params("missing/invalid 'events' (array of strings)");
  auto events = params->find("events");
  if (events == params->end() || !events->is_array()) {
    return JsonRpcError::invalid_params("missing/invalid 'events' (array of strings)");
  }
  Subscription subscription;
  for (const json& name : *events) {
    if (!name.is_string()) return JsonRpcError::invalid_params("events must be an array of strings");
    subscription.events.insert(name.get<std::string>());
  }
  subscription.all = subscription.events.empty();
  return subscription;
}

bool selects(const std::optional<Subscription>& subscription, const std::string& method) {
  return subscription && (subscription->all || subscription->events.contains(method));
}

// Called on a handler thread. A handler that throws answers an internal error instead of
// taking the connection down.
awaitable<std::optional<JsonRpcResponse>> invoke_handler(std::shared_ptr<RequestHandler> handler,
                                                         JsonRpcRequest request) {
  std::optional<JsonRpcId> id = request.id;
  try {
    co_return handler->handle(std::move(request));
  } catch (const std::exception& e) {
    log::error(kTarget, std::string("Request handler failed: ") + e.what());
  } catch (...) {
    log::error(kTarget, "Request handler failed");
  }
  if (!id) co_return std::nullopt;
  co_return JsonRpcResponse::error(id, JsonRpcError::internal_error("request handler failed"));
}

// Runs the handler on the handler threads and resumes on the caller's strand.
awaitable<std::optional<JsonRpcResponse>> call_handler(asio::thread_pool& pool, std::shared_ptr<RequestHandler> handler,
                                                       JsonRpcRequest request) {
  co_return co_await asio::co_spawn(pool, invoke_handler(std::move(handler), std::move(request)), use_awaitable);
}

awaitable<IpcResult<void>> write_response(Connection& connection, const JsonRpcResponse& response) {
  auto text = serialize(response);
  if (!text) co_return core::fail(text.error());
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(*text), asio::buffer("\n", 1)};
  if (auto ec = co_await connection.write_lines(buffers)) co_return core::fail(IpcError::io(ec));
  co_return IpcResult<void>();
}

awaitable<IpcResult<void>> handle_connection(std::shared_ptr<Connection> connection, asio::thread_pool& pool,
                                             std::shared_ptr<RequestHandler> handler) {
  std::string buffer;
  buffer.reserve(kReadBufferBytes);
  bool ended = false;
  for (;;) {
    if (ended) {
      // The stream ended behind a last line without line feed; reading again could wait
      // for a readiness event that never comes.
      log::debug(kTarget, "Connection closed");
      co_return IpcResult<void>();
    }
    // Room for the longest line served and its line feed, and not a byte more.
    auto [ec, length] = co_await asio::async_read_until(
        connection->socket, asio::dynamic_buffer(buffer, kMaxRequestLineBytes + 1), '\n', as_tuple(use_awaitable));
    std::string line;
    if (!ec) {
      line.assign(buffer, 0, length);
      buffer.erase(0, length);
    } else if (ec == asio::error::eof && !buffer.empty()) {
      line = std::move(buffer);  // a last line without its line feed
      buffer.clear();
      ended = true;
    } else if (ec == asio::error::eof) {
      log::debug(kTarget, "Connection closed");
      co_return IpcResult<void>();
    } else if (ec == asio::error::not_found) {
      // The buffer is full without a line feed. It goes at once: the answer may wait long for
      // a client that does not read.
      std::string().swap(buffer);
      log::warn(kTarget,
                "Request line longer than " + std::to_string(kMaxRequestLineBytes) + " bytes, closing the connection");
      co_return co_await write_response(*connection, JsonRpcResponse::parse_error());
    } else {
      connection->note_failure(ec);
      co_return core::fail(IpcError::io(ec));
    }
    if (!core::text::is_valid_utf8(line)) co_return core::fail(IpcError::io("stream did not contain valid UTF-8"));

    auto parsed = parse_request(trim_line_end(line));
    if (auto* refusal = std::get_if<JsonRpcResponse>(&parsed)) {
      log::warn(kTarget, "Request parse/validation error: " + debug_string(*refusal->error()));
      if (auto written = co_await write_response(*connection, *refusal); !written) co_return written;
      continue;
    }
    JsonRpcRequest& request = std::get<JsonRpcRequest>(parsed);
    if (log::enabled(log::Level::Debug, kTarget)) log::debug(kTarget, "Received request: " + debug_string(request));

    if (!request.id) {
      // A notification from the client is acted on but never answered; a "subscribe"
      // without id changes no subscription.
      (void)co_await call_handler(pool, handler, std::move(request));
      continue;
    }
    if (request.method == "subscribe") {
      auto subscription = read_subscription(request.params);
      if (auto* invalid = std::get_if<JsonRpcError>(&subscription)) {
        auto written = co_await write_response(*connection, JsonRpcResponse::error(request.id, *invalid));
        if (!written) co_return written;
        continue;
      }
      connection->subscription = std::get<Subscription>(std::move(subscription));
      // The channel hands this connection only what it selects: nothing else is kept for it.
      connection->notifications.select(
          [selected = connection->subscription](const Notification& n) { return selects(selected, n.method); });
    }
    auto response = co_await call_handler(pool, handler, std::move(request));
    if (response) {
      if (auto written = co_await write_response(*connection, *response); !written) co_return written;
    }
  }
}

// Adds the line of `notification` and its line feed to `buffers`, as part of the last buffer
// when it follows that one in its batch's text.
void append_line(std::vector<asio::const_buffer>& buffers, const Notification& notification) {
  const char* begin = notification.line.data();
  const std::size_t size = notification.line.size() + 1;
  if (!buffers.empty()) {
    const asio::const_buffer last = buffers.back();
    if (static_cast<const char*>(last.data()) + last.size() == begin) {
      buffers.back() = asio::const_buffer(last.data(), last.size() + size);
      return;
    }
  }
  buffers.emplace_back(begin, size);
}

// What one send (a refresh's notifications) hands this connection goes out in one write: the
// rest of a batch is held already when its first message arrives.
awaitable<void> forward_notifications(std::shared_ptr<Connection> connection) {
  std::vector<std::shared_ptr<const Notification>> taken;  // keeps the written text alive
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    auto received = co_await connection->notifications.recv();
    if (received.status == Received<Notification>::Status::Closed) co_return;
    if (received.status == Received<Notification>::Status::Lagged) continue;  // the oldest held comes next
    taken.push_back(std::move(received.message));
    const std::shared_ptr<const std::string>& batch = taken.front()->text;
    connection->notifications.take_while([&](const Notification& n) { return n.text == batch; }, taken);
    buffers.clear();
    for (const auto& notification : taken) {
      // A subscription replaced after these were handed over decides.
      if (selects(connection->subscription, notification->method)) append_line(buffers, *notification);
    }
    asio::error_code ec;
    if (!buffers.empty()) ec = co_await connection->write_lines(buffers);
    taken.clear();
    if (ec) {
      log::debug(kTarget, "Event write failed: " + IpcError::io(ec).detail());
      co_return;
    }
  }
}

awaitable<void> serve_connection(std::shared_ptr<Connection> connection, asio::thread_pool& pool,
                                 std::shared_ptr<RequestHandler> handler, std::shared_ptr<Connections> connections) {
  asio::co_spawn(connection->socket.get_executor(), forward_notifications(connection), asio::detached);
  auto outcome = co_await handle_connection(connection, pool, std::move(handler));
  if (!outcome && !connection->abandoned) {
    // A client that went away is routine; as an error, any client could flood the log.
    log::emit(connection->peer_gone ? log::Level::Debug : log::Level::Error, kTarget,
              "Connection error: " + outcome.error().to_string());
  }
  connection->close();
  connections->finished();
}

bool is_resource_shortage(const asio::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

asio::error_code last_os_error() { return {errno, std::system_category()}; }

awaitable<void> close_on_shutdown(BroadcastReceiver<ShutdownSignal>& shutdown, stream_protocol::acceptor& acceptor,
                                  bool& stopping) {
  (void)co_await shutdown.recv();
  stopping = true;
  asio::error_code ignored;
  acceptor.close(ignored);
}

}  // namespace

struct IpcServer::State {
  explicit State(SocketLocation where)
      : location(std::move(where)),
        shutdown(kShutdownCapacity),
        notifications(kNotificationCapacity),
        accept_shutdown(shutdown.subscribe()) {}

  SocketLocation location;
  Broadcast<ShutdownSignal> shutdown;
  NotificationChannel notifications;
  // Subscribed from the start, so that a shutdown sent before `run` is not lost.
  BroadcastReceiver<ShutdownSignal> accept_shutdown;
  asio::thread_pool handler_pool{kHandlerThreads};
};

namespace {

awaitable<void> accept_loop(stream_protocol::acceptor& acceptor, asio::any_io_executor io, bool& stopping,
                            const NotificationChannel& notifications, asio::thread_pool& pool,
                            std::shared_ptr<RequestHandler> handler, std::shared_ptr<Connections> connections) {
  const uid_t own_uid = ::geteuid();
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    auto [accept_ec, socket] =
        co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(io)), as_tuple(use_awaitable));
    if (stopping) break;
    if (accept_ec) {
      log::error(kTarget, "Accept error: " + IpcError::io(accept_ec).detail());
      if (is_resource_shortage(accept_ec)) {
        backoff.expires_after(kAcceptBackoff);
        co_await backoff.async_wait(as_tuple(use_awaitable));
      }
      continue;
    }
    std::optional<uid_t> peer = peer_uid(socket.native_handle());
    if (peer != own_uid) {
      log::warn(kTarget, "Refused connection from uid " + (peer ? std::to_string(*peer) : std::string("unknown")) +
                             ": not the server's user");
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), notifications.subscribe());
    connections->add(connection);
    asio::co_spawn(connection->socket.get_executor(), serve_connection(connection, pool, handler, connections),
                   asio::detached);
  }
  log::info(kTarget, "IPC server shutting down");
}
}  // namespace

IpcServer::IpcServer() : IpcServer(socket_location()) {}

IpcServer::IpcServer(SocketLocation location) : state_(std::make_shared<State>(std::move(location))) {}

IpcServer::IpcServer(std::filesystem::path socket_path)
    : IpcServer(SocketLocation{std::move(socket_path), std::nullopt, std::nullopt}) {}

const std::filesystem::path& IpcServer::socket_path() const { return state_->location.path; }

Broadcast<ShutdownSignal> IpcServer::shutdown_sender() const { return state_->shutdown; }

NotificationChannel IpcServer::notification_sender() const { return state_->notifications; }

awaitable<IpcResult<void>> IpcServer::run(std::shared_ptr<RequestHandler> handler, std::function<void()> listening) {
  std::shared_ptr<State> state = state_;
  const std::filesystem::path& path = state->location.path;
  if (auto ready = prepare_socket_location(state->location); !ready) co_return core::fail(ready.error());
  if (state->location.refused) {
    log::warn(kTarget, state->location.refused->detail() + "; serving on " + core::text::debug_quote(path.native()) +
                           " instead");
  }

  if (path_exists(path) && ::unlink(path.c_str()) != 0) co_return core::fail(IpcError::io(last_os_error()));

  auto io = co_await asio::this_coro::executor;
  stream_protocol::acceptor acceptor(asio::make_strand(io));
  auto endpoint = socket_endpoint(path);
  if (!endpoint) co_return core::fail(endpoint.error());
  asio::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (ec) co_return core::fail(IpcError::io(ec));
  // Only the owner may connect. Nobody can connect before `listen`, so the file's first
  // permissions never admit anyone.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    ec = last_os_error();
    ::unlink(path.c_str());
    co_return core::fail(IpcError::io(ec));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ::unlink(path.c_str());
    co_return core::fail(IpcError::io(ec));
  }
  log::info(kTarget, "IPC server listening on " + core::text::debug_quote(path.native()));
  if (listening) listening();

  auto connections = std::make_shared<Connections>(io);
  bool stopping = false;
  asio::any_io_executor accept_strand = acceptor.get_executor();

  asio::co_spawn(accept_strand, close_on_shutdown(state->accept_shutdown, acceptor, stopping), asio::detached);
  co_await asio::co_spawn(
      accept_strand,
      accept_loop(acceptor, io, stopping, state->notifications, state->handler_pool, std::move(handler), connections),
      use_awaitable);

  connections->abandon_all();
  co_await connections->wait_until_idle();

  if (path_exists(path) && ::unlink(path.c_str()) != 0) co_return core::fail(IpcError::io(last_os_error()));
  co_return IpcResult<void>();
}

}  // namespace tarnwick::ipc
