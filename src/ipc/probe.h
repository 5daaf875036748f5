#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

// Whether the background service runs and answers: the rule that velmora's update loop and its
// service status share.
namespace tarnwick::ipc {

inline constexpr std::chrono::milliseconds kProbeLimit{300};

// True only when the service answered a "list" request within 300 ms without an `error` member.
// Nothing is logged: a service that is down is an ordinary state.
asio::awaitable<bool> is_daemon_ipc_connected();
// The same probe for a caller outside a coroutine: blocks the calling thread for up to 300 ms.
bool probe_daemon_ipc();

}  // namespace tarnwick::ipc
