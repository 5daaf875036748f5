#pragma once

// A socket server for tests and benchmarks, running on threads of its own, a handler that
// answers from a fixed port list and one that refuses everything.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/ports/models.h"
#include "ipc/server.h"
#include "testing/patience.h"
#include "testing/sockets.h"

namespace tarnwick::testing {

// Answers "subscribe" and "list" (from `ports`, in the service's JSON form) and refuses
// every other method; requests without id get nothing.
class ListHandler : public ipc::RequestHandler {
 public:
  explicit ListHandler(const std::vector<core::PortView>& ports = {})
      : ports_json_(core::to_generic(core::to_json(ports))) {}

  std::optional<ipc::JsonRpcResponse> handle(ipc::JsonRpcRequest request) override {
    if (!request.id) return std::nullopt;
    if (request.method == "subscribe") return ipc::JsonRpcResponse::success(request.id, {{"success", true}});
    if (request.method == "list") return ipc::JsonRpcResponse::success(request.id, {{"ports", ports_json_}});
    return other(request);
  }

 protected:
  virtual std::optional<ipc::JsonRpcResponse> other(const ipc::JsonRpcRequest& request) {
    return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::method_not_found(request.method));
  }

 private:
  nlohmann::json ports_json_;
};

// A service that answers every request, "list" included, with a JSON-RPC error.
class RefusingHandler : public ipc::RequestHandler {
 public:
  std::optional<ipc::JsonRpcResponse> handle(ipc::JsonRpcRequest request) override {
    return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::method_not_found(request.method));
  }
};

// An `ipc::IpcServer` running on `threads` threads of its own.
class ServerRunner {
 public:
  ServerRunner(std::shared_ptr<ipc::RequestHandler> handler, ipc::SocketLocation location, int threads = 2)
      : server_(std::move(location)), handler_(std::move(handler)), work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ServerRunner(std::shared_ptr<ipc::RequestHandler> handler, std::filesystem::path path, int threads = 2)
      : ServerRunner(std::move(handler), ipc::SocketLocation{std::move(path), std::nullopt, std::nullopt}, threads) {}
  ~ServerRunner() {
    if (running_) (void)stop();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  ipc::IpcServer& server() { return server_; }
  const std::filesystem::path& path() const { return server_.socket_path(); }

  // Starts `run` and waits until the socket accepts connections; false when `run` failed or
  // the socket did not accept within 10 s (scaled for this machine).
  bool start() {
    running_ = true;
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          auto outcome = co_await server_.run(handler_);
          done_.set_value(std::move(outcome));
        },
        asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
      if (done_future_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
      if (connectable(path())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The outcome of `run` once it returned (`start` returned false).
  ipc::IpcResult<void> outcome() const { return done_future_.get(); }

  // Sends the shutdown message and waits for `run` to return.
  ipc::IpcResult<void> stop() {
    running_ = false;
    server_.shutdown_sender().send(ipc::ShutdownSignal{});
    return done_future_.get();
  }

 private:
  asio::io_context io_;
  ipc::IpcServer server_;
  std::shared_ptr<ipc::RequestHandler> handler_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::promise<ipc::IpcResult<void>> done_;
  std::shared_future<ipc::IpcResult<void>> done_future_ = done_.get_future().share();
  bool running_ = false;
};

}  // namespace tarnwick::testing
