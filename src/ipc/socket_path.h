#pragma once

#include <filesystem>

#include <asio/local/stream_protocol.hpp>

#include "ipc/jsonrpc.h"

namespace tarnwick::ipc {

// The service socket: "tarnwick.sock" in `XDG_RUNTIME_DIR` (set and valid UTF-8) when the
// joined path is at most 100 bytes long, otherwise "/tmp/tarnwick.sock". Never fails; both
// the server (binding) and the client (connecting) use it.
std::filesystem::path get_socket_path();

// The address of the socket at `path` for binding or connecting; `Io` when the path does not
// fit a Unix-domain socket address.
IpcResult<asio::local::stream_protocol::endpoint> socket_endpoint(const std::filesystem::path& path);

}  // namespace tarnwick::ipc
