#pragma once

// Shared by the service's unit tests: port entries, a notification channel that a test can
// drain and a log file that it can read. Header-only, not part of the library.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/log.h"
#include "core/models.h"
#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"
#include "ipc/server.h"

namespace tarnwick::daemon::testing {

// A scan entry with only what the service compares: port, protocol, pid and process name.
inline core::PortView port_view(std::uint16_t port, std::uint32_t pid, std::string name,
                                core::Protocol protocol = core::Protocol::Tcp) {
  core::PortView view;
  view.port = port;
  view.process.pid = pid;
  view.process.name = std::move(name);
  view.protocol = protocol;
  return view;
}

// A notification channel with one receiver that sees everything sent on it.
class Notifications {
 public:
  Notifications() : receiver_(sender_.subscribe()) {}

  const ipc::Broadcast<ipc::JsonRpcRequest>& sender() const { return sender_; }

  // Everything sent since the last call, in order. Ends at a marker of its own, so it never
  // waits for a message that is not coming.
  std::vector<ipc::JsonRpcRequest> take() {
    sender_.send(ipc::JsonRpcRequest::notification(kEnd, nullptr));
    std::vector<ipc::JsonRpcRequest> out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto received = co_await receiver_.recv();
            if (received.status != ipc::Received<ipc::JsonRpcRequest>::Status::Message) co_return;
            if (received.message->method == kEnd) co_return;
            out.push_back(*received.message);
          }
        },
        asio::detached);
    io.run();
    return out;
  }

  // The methods of `take()`.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& n : take()) out.push_back(n.method);
    return out;
  }

 private:
  static constexpr const char* kEnd = "test.end";
  ipc::Broadcast<ipc::JsonRpcRequest> sender_{ipc::kNotificationCapacity};
  ipc::BroadcastReceiver<ipc::JsonRpcRequest> receiver_;
};

// Every event at debug level and above goes to a real log file for the life of the object.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {
    core::log::reset_for_testing(core::log::Filter(core::log::Level::Debug), core::log::file_sink(path_));
  }
  ~LogFile() { core::log::reset_for_testing(core::log::Filter(core::log::Level::Info), nullptr); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The lines without their timestamps ("DEBUG target: message fields"), then empties the file.
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      const std::size_t level = line.find(' ');
      lines.push_back(level == std::string::npos ? line : line.substr(line.find_first_not_of(' ', level)));
    }
    std::ofstream(path_, std::ios::trunc);
    return lines;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::daemon::testing
