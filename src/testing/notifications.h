#pragma once

// For the service's tests: a notification channel that a test can drain.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"
#include "ipc/server.h"

namespace tarnwick::testing {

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

}  // namespace tarnwick::testing
