#pragma once

// Shared by the socket library's tests and benchmark: socket addresses, a server running on its
// own threads, a plain blocking socket client and a handler that answers from a fixed port list.
// Header-only, not part of the library.

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/json.h"
#include "core/log.h"
#include "core/models.h"
#include "ipc/server.h"

namespace tarnwick::ipc::testing {

// The address of the Unix-domain socket at `path`.
inline sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket bound to `path` that nobody listens on yet, as a crashed server leaves it; -1 when
// it cannot be bound.
inline int bound_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(path);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Records the messages of every log event for the life of the object; events may come from
// any thread.
class LogCapture {
 public:
  LogCapture() {
    core::log::reset_for_testing(core::log::Filter(core::log::Level::Debug), std::make_unique<Recorder>(*this));
  }
  ~LogCapture() { core::log::reset_for_testing(core::log::Filter(core::log::Level::Info), nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages logged at `level` under `target`, in order.
  std::vector<std::string> messages(core::log::Level level, std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) {
      if (event.level == level && event.target == target) out.push_back(event.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  class Recorder : public core::log::Sink {
   public:
    explicit Recorder(LogCapture& owner) : owner_(owner) {}
    void write(const core::log::Event& event) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.events_.push_back(event);
    }

   private:
    LogCapture& owner_;
  };
  mutable std::mutex mutex_;
  std::vector<core::log::Event> events_;
};

// Answers "subscribe" and "list" (from `ports`, in the service's JSON form) and refuses
// every other method; requests without id get nothing.
class ListHandler : public RequestHandler {
 public:
  explicit ListHandler(std::vector<core::PortView> ports = {})
      : ports_json_(core::to_generic(core::to_json(ports))) {}

  std::optional<JsonRpcResponse> handle(JsonRpcRequest request) override {
    if (!request.id) return std::nullopt;
    if (request.method == "subscribe") return JsonRpcResponse::success(request.id, {{"success", true}});
    if (request.method == "list") return JsonRpcResponse::success(request.id, {{"ports", ports_json_}});
    return other(std::move(request));
  }

 protected:
  virtual std::optional<JsonRpcResponse> other(JsonRpcRequest request) {
    return JsonRpcResponse::error(request.id, JsonRpcError::method_not_found(request.method));
  }

 private:
  nlohmann::json ports_json_;
};

// An `IpcServer` running on `threads` threads of its own.
class ServerRunner {
 public:
  ServerRunner(std::shared_ptr<RequestHandler> handler, std::filesystem::path path, int threads = 2)
      : server_(std::move(path)), handler_(std::move(handler)), work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ServerRunner() {
    if (running_) (void)stop();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  IpcServer& server() { return server_; }
  const std::filesystem::path& path() const { return server_.socket_path(); }

  // Starts `run` and waits until the socket accepts connections; false when `run` failed or
  // the socket did not accept within 10 s.
  bool start() {
    running_ = true;
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          auto outcome = co_await server_.run(handler_);
          done_.set_value(std::move(outcome));
        },
        asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done_future_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
      if (connectable(path())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The outcome of `run` once it returned (`start` returned false).
  IpcResult<void> outcome() const { return done_future_.get(); }

  // Sends the shutdown message and waits for `run` to return.
  IpcResult<void> stop() {
    running_ = false;
    server_.shutdown_sender().send(ShutdownSignal{});
    return done_future_.get();
  }

  static bool connectable(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unix_address(path);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

 private:
  asio::io_context io_;
  IpcServer server_;
  std::shared_ptr<RequestHandler> handler_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::promise<IpcResult<void>> done_;
  std::shared_future<IpcResult<void>> done_future_ = done_.get_future().share();
  bool running_ = false;
};

// A plain blocking client connection. Reads give up after 10 s so that a broken server
// fails a test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un address = unix_address(path);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // True when the server closed the connection (end of stream, not a read time-out) and
  // nothing more was pending.
  bool ends() { return !read_line() && peer_closed_ && pending_.empty(); }

  // The next line with its "\n"; none at the end of the stream or on a failure.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // A server that closes with our bytes unread resets the connection.
        peer_closed_ = n == 0 || errno == ECONNRESET;
        return std::nullopt;
      }
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool peer_closed_ = false;
  std::string pending_;
};

}  // namespace tarnwick::ipc::testing
