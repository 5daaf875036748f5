/*
 * Carries one JSON-RPC request per connection over a Unix domain socket: connect, write one line,
 * read one line back, parse it. The path and the server's user are checked before any request byte
 * is sent. A call with a timeout races the whole exchange against a timer. The client keeps only
 * the socket's location, so calls share no connection, and the blocking variant drives the same
 * coroutines on an event loop of its own.
 */
#include "ipc/client.h"

#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <string>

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

constexpr std::string_view kTarget = "tarnwick_ipc::client";

// Connects `socket` to the server at `location`, which must be run by this user.
awaitable<IpcResult<void>> connect(const SocketLocation& location, stream_protocol::socket& socket) {
  const std::filesystem::path& path = location.path;
  if (auto safe = check_socket_location(location); !safe) co_return core::fail(safe.error());
  auto endpoint = socket_endpoint(path);
  if (!endpoint) co_return core::fail(endpoint.error());
  auto [connect_ec] = co_await socket.async_connect(*endpoint, as_tuple(use_awaitable));
  if (connect_ec) {
    // No socket file and a file nobody listens on both mean: no service.
    if (connect_ec == asio::error::connection_refused || connect_ec.value() == ENOENT) {
      co_return core::fail(IpcError::connection_refused());
    }
    co_return core::fail(IpcError::io(connect_ec));
  }
  // A socket in a shared folder such as /tmp may belong to someone else's server.
  std::optional<uid_t> server_uid = peer_uid(socket.native_handle());
  // An empty optional is unequal to every uid, so a server whose credentials cannot be read is
  // refused too.
  if (server_uid != ::geteuid()) {
    log::warn(kTarget, "Refused server at " + core::text::debug_quote(path.native()) + " run by uid " +
                           (server_uid ? std::to_string(*server_uid) : std::string("unknown")));
    // The caller sees the same error as when no service runs; only the log tells the two apart.
    co_return core::fail(IpcError::connection_refused());
  }
  co_return IpcResult<void>{};
}

// The location is taken by value because `connect` holds a reference to it across suspensions; the
// copy lives in this coroutine's frame. The socket closes on return with no request sent.
awaitable<IpcResult<void>> connect_only(SocketLocation location) {
  stream_protocol::socket socket(co_await asio::this_coro::executor);
  co_return co_await connect(location, socket);
}

awaitable<IpcResult<JsonRpcResponse>> exchange(SocketLocation location, JsonRpcRequest request) {
  stream_protocol::socket socket(co_await asio::this_coro::executor);
  if (auto connected = co_await connect(location, socket); !connected) co_return core::fail(connected.error());

  auto text = serialize(request);
  if (!text) co_return core::fail(text.error());
  // The explicit length 1 leaves out the literal's terminating NUL. The buffers only point at
  // `text`, which must therefore stay alive until the write completes.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(*text), asio::buffer("\n", 1)};
  auto [write_ec, written] = co_await asio::async_write(socket, buffers, as_tuple(use_awaitable));
  if (write_ec) co_return core::fail(IpcError::io(write_ec));

  std::string line;
  auto [read_ec, length] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(line), '\n', as_tuple(use_awaitable));
  // End of stream after some bytes still counts as a response whose last newline is absent; end of
  // stream with nothing read means the server closed without answering.
  if (read_ec) {
    if (read_ec != asio::error::eof) co_return core::fail(IpcError::io(read_ec));
    if (line.empty()) co_return core::fail(IpcError::connection_closed());
  } else {
    // The read may fetch bytes past the newline, while `length` counts up to and including it: for
    // "{}\nxy" it is 3, and the cut leaves "{}\n".
    line.resize(length);
  }
  if (!core::text::is_valid_utf8(line)) co_return core::fail(IpcError::io("stream did not contain valid UTF-8"));
  co_return parse_response(trim_line_end(line));
}

// `work` given at most `timeout`: whichever ends first cancels the other, and the connection
// closes with the work.
template <typename T>
awaitable<IpcResult<T>> bounded(awaitable<IpcResult<T>> work, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<IpcResult<T>> outcome;
  // The lambda captures nothing, since a coroutine does not keep its closure alive; its parameters
  // are stored in its own frame. `out` refers to `outcome` in the enclosing frame, which waits for
  // both sides of the race to finish.
  auto run = [](awaitable<IpcResult<T>> work, std::optional<IpcResult<T>>& out) -> awaitable<void> {
    out.emplace(co_await std::move(work));
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto winner = co_await (run(std::move(work), outcome) || timer.async_wait(use_awaitable));
  // Index 1 means the timer won. The check on `outcome` guards the dereference below.
  if (winner.index() == 1 || !outcome) co_return core::fail(IpcError::timeout());
  co_return std::move(*outcome);
}

}  // namespace

IpcClient::IpcClient() : IpcClient(socket_location()) {}

IpcClient::IpcClient(SocketLocation location) : location_(std::move(location)) {}

IpcClient::IpcClient(std::filesystem::path socket_path)
    : IpcClient(SocketLocation{std::move(socket_path), std::nullopt, std::nullopt}) {}

awaitable<IpcResult<JsonRpcResponse>> IpcClient::send(JsonRpcRequest request,
                                                      std::optional<std::chrono::milliseconds> timeout) const {
  // Without a timeout the call waits as long as the server takes. With one, the limit covers
  // connecting, writing and reading together, not each step.
  if (!timeout) co_return co_await exchange(location_, std::move(request));
  co_return co_await bounded(exchange(location_, std::move(request)), *timeout);
}

awaitable<IpcResult<void>> IpcClient::accepts(std::chrono::milliseconds timeout) const {
  co_return co_await bounded(connect_only(location_), timeout);
}

awaitable<IpcResult<JsonRpcResponse>> IpcClient::list(std::optional<std::chrono::milliseconds> timeout) const {
  co_return co_await send(JsonRpcRequest::list(), timeout);
}

IpcResult<JsonRpcResponse> IpcClient::list_blocking(std::optional<std::chrono::milliseconds> timeout) const {
  asio::io_context context;
  std::optional<IpcResult<JsonRpcResponse>> outcome;
  // Capturing by reference works because `run` returns only once the coroutine has ended, while
  // these locals still exist.
  asio::co_spawn(
      context, [&]() -> awaitable<void> { outcome.emplace(co_await list(timeout)); }, asio::detached);
  context.run();
  // `detached` discards an exception that escapes the coroutine, which would leave `outcome`
  // empty.
  if (!outcome) return core::fail(IpcError::internal("the call did not complete"));
  return std::move(*outcome);
}

}  // namespace tarnwick::ipc
