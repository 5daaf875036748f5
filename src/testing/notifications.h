#pragma once

// For the service's tests: a notification channel that a test can drain.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <variant>
#include <vector>

#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"
#include "ipc/notification.h"
#include "ipc/server.h"

namespace tarnwick::testing {

// A notification channel with one receiver that sees everything sent on it.
class Notifications {
 public:
  Notifications() : receiver_(sender_.subscribe()) {}

  const ipc::NotificationChannel& sender() const { return sender_; }

  // Everything sent since the last call, in order, read back from the text that a connection
  // would receive. Ends at a marker of its own, so it never waits for a message that is not
  // coming.
  std::vector<ipc::JsonRpcRequest> take() {
    ipc::send_notification(sender_, ipc::JsonRpcRequest::notification(kEnd, nullptr));
    std::vector<ipc::JsonRpcRequest> out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto received = co_await receiver_.recv();
            if (received.status != ipc::Received<ipc::Notification>::Status::Message) co_return;
            if (received.message->method == kEnd) co_return;
            auto parsed = ipc::parse_request(received.message->line);
            if (auto* request = std::get_if<ipc::JsonRpcRequest>(&parsed)) out.push_back(std::move(*request));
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
  ipc::NotificationChannel sender_{ipc::kNotificationCapacity};
  ipc::BroadcastReceiver<ipc::Notification> receiver_;
};

}  // namespace tarnwick::testing
