#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

// Whether the background service runs: the rules that velmora's update loop and its service
// status use.
namespace tarnwick::ipc {

inline constexpr std::chrono::milliseconds kProbeLimit{300};

// The service status's `ipc_connected`: true only when the service answered a "list" request
// within 300 ms without an `error` member. Blocks the calling thread for up to 300 ms. Nothing is
// logged: a service that is down is an ordinary state.
bool probe_daemon_ipc();

// The update loop's test, which leaves the recording of port changes to the service when it
// holds: the PID file names a live tarnwickd of this user, and a server of this user accepts a
// connection on the socket within 300 ms. Nothing is asked of the service, so one that is slow
// to answer (busy with thousands of ports) still counts, and no port list is read. Only a
// garbled PID file is logged, as `PidFile::read` does.
asio::awaitable<bool> is_service_running();

}  // namespace tarnwick::ipc
