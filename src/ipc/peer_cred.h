#pragma once

#include <sys/types.h>

#include <optional>

namespace tarnwick::ipc {

// The user id of the process at the other end of a connected Unix-domain socket, as the
// kernel recorded it when the connection was made; none when it cannot be obtained.
std::optional<uid_t> peer_uid(int socket_fd);

}  // namespace tarnwick::ipc
