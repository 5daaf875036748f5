#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"
#include "ipc/notification.h"
#include "ipc/socket_path.h"

namespace tarnwick::ipc {

// What a server answers. `handle` may block (a kill waits for its process): the server calls
// it on a worker thread of its own, for several connections at once, never on the thread
// that serves the sockets. Returning none writes nothing.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual std::optional<JsonRpcResponse> handle(JsonRpcRequest request) = 0;
};

// The empty message of the shutdown channel.
struct ShutdownSignal {};

inline constexpr std::size_t kShutdownCapacity = 1;
// The least; it grows to the largest batch one refresh sends.
inline constexpr std::size_t kNotificationCapacity = 256;
// The longest request line served, its line feed not counted. A longer one is answered with
// a parse error and its connection closed, so that no client can make the server hold an
// unbounded line.
inline constexpr std::size_t kMaxRequestLineBytes = 1024 * 1024;

// The service socket's server: JSON-RPC 2.0, one message per line, one task per connection
// and one notification forwarder per connection. Only connections from processes of the
// server's own user are served; the socket file is made readable and writable by that user
// alone. The server changes no process-wide setting: its writes never raise SIGPIPE.
class IpcServer {
 public:
  // Serves `socket_location()`.
  IpcServer();
  // With a private folder, `run` makes it (0700) when missing and refuses it when not safe;
  // with a location that no place can hold, `run` fails with the reason.
  explicit IpcServer(SocketLocation location);
  explicit IpcServer(std::filesystem::path socket_path);

  const std::filesystem::path& socket_path() const;
  // One message stops the accept loop and closes every connection.
  Broadcast<ShutdownSignal> shutdown_sender() const;
  // Notifications for the subscribed connections (see `send_notifications`). What one send
  // hands a connection is written to it in one piece, never split by an answer.
  NotificationChannel notification_sender() const;

  // Makes the private folder ready (`prepare_socket_location`; a folder passed over in the
  // shared place is logged), replaces anything at the socket path, binds, calls `listening`
  // (when given) once clients can connect, and serves until the shutdown message; then waits
  // for the open connections to close, removes the socket file and returns. Fails (`Io`) when
  // the private folder is not safe or the path cannot be cleared or bound. Runs once; the server
  // must stay alive until it returns. A shutdown sent before `run` starts is kept and stops it
  // at once.
  asio::awaitable<IpcResult<void>> run(std::shared_ptr<RequestHandler> handler, std::function<void()> listening = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::ipc
