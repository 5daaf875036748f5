#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>

#include "ipc/jsonrpc.h"
#include "ipc/socket_path.h"

namespace tarnwick::ipc {

// The client of the service socket: one connection per call, nothing kept between calls, so
// any number of calls may run at once. It talks only to a server run by its own user.
class IpcClient {
 public:
  // A client of `socket_location()`; opens nothing yet, and never creates the private folder:
  // each call checks it before connecting.
  IpcClient();
  explicit IpcClient(SocketLocation location);
  explicit IpcClient(std::filesystem::path socket_path);

  const std::filesystem::path& socket_path() const { return location_.path; }

  // Sends one request line and reads one answer line. The answer is returned as it
  // arrived: its id is not compared, and an error answer is a successful call. Without a
  // time-out the call waits as long as the server does; with one it fails with `Timeout`.
  // A private folder that is missing is `ConnectionRefused`; one that is not safe, and a
  // location that no place can hold, are `Io` with the reason.
  asio::awaitable<IpcResult<JsonRpcResponse>> send(
      JsonRpcRequest request, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // `send(JsonRpcRequest::list())`: the probe of whether the service runs and answers.
  asio::awaitable<IpcResult<JsonRpcResponse>> list(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // Whether a server of this user accepts a connection within `timeout`; nothing is sent, so
  // however long the server would take to answer, this costs one connect.
  asio::awaitable<IpcResult<void>> accepts(std::chrono::milliseconds timeout) const;
  // `list` for callers outside a coroutine: blocks the calling thread.
  IpcResult<JsonRpcResponse> list_blocking(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

 private:
  SocketLocation location_;
};

}  // namespace tarnwick::ipc
