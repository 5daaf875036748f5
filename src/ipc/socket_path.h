#pragma once

#include <filesystem>

namespace tarnwick::ipc {

// The service socket: "tarnwick.sock" in `XDG_RUNTIME_DIR` (set and valid UTF-8) when the
// joined path is at most 100 bytes long, otherwise "/tmp/tarnwick.sock". Never fails; both
// the server (binding) and the client (connecting) use it.
std::filesystem::path get_socket_path();

}  // namespace tarnwick::ipc
