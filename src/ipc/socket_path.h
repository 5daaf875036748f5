#pragma once

#include <asio/local/stream_protocol.hpp>
#include <filesystem>
#include <optional>

#include "ipc/jsonrpc.h"

namespace tarnwick::ipc {

// Where the service socket lives. In a folder that every user may write to (/tmp) another
// user could take the socket's name first, so there the socket sits in a folder of the
// user's own, which must be checked before it is trusted.
struct SocketLocation {
  std::filesystem::path path;
  // The private folder that holds `path`; none when the socket is in the runtime directory.
  std::optional<std::filesystem::path> private_dir;
  // Why the private folder in the shared place was passed over: the socket then sits in the
  // cache folder's, or, when that cannot hold it either, nowhere (`path` is empty).
  std::optional<IpcError> refused;
};

// One rule for the server and its clients. "tarnwick.sock" in `XDG_RUNTIME_DIR` (set and
// valid UTF-8) when the joined path is at most 100 bytes long; otherwise "tarnwick.sock" in the
// private folder "tarnwick-<uid>" under `shared_dir` (the effective user's id), unless another
// user made something of that name first: then in the private folder "socket" of the user's
// cache folder, which nobody else can make, when that path is at most 100 bytes long too. Production passes "/tmp";
// tests their own folder. Looks at the shared folder, creates nothing.
SocketLocation socket_location(const std::filesystem::path& shared_dir = "/tmp");

// `socket_location().path` alone. The server and the client take the whole location (they
// check its private folder); only tests, serving or probing there, use the bare path.
// Never fails and creates nothing.
std::filesystem::path get_socket_path();

// The server's side of a location: makes its private folder (0700, and the cache folder above
// it when that is missing) and checks it; `refused` when no place can hold the socket.
IpcResult<void> prepare_socket_location(const SocketLocation& location);

// The client's side: checks the private folder as `check_private_dir` does, making nothing;
// `refused` when no place can hold the socket.
IpcResult<void> check_socket_location(const SocketLocation& location);

// Whether `dir` may hold the socket: a directory, not a symbolic link, owned by the effective
// user, mode exactly 0700. A missing folder is `ConnectionRefused` (no server has made it);
// anything else that fails is `Io` with a message naming the folder and what is wrong.
IpcResult<void> check_private_dir(const std::filesystem::path& dir);

// The server's side: creates `dir` with mode 0700 when it is missing (its parent must exist),
// then checks it as `check_private_dir` does. A folder that is not safe is never changed.
IpcResult<void> make_private_dir(const std::filesystem::path& dir);

// The address of the socket at `path` for binding or connecting; `Io` when the path does not
// fit a Unix-domain socket address.
IpcResult<asio::local::stream_protocol::endpoint> socket_endpoint(const std::filesystem::path& path);

}  // namespace tarnwick::ipc
