/*
 * Reads the peer's credentials with the Linux option SO_PEERCRED and yields no uid unless the
 * kernel filled the whole struct.
 */
#include "ipc/peer_cred.h"

#include <sys/socket.h>

namespace tarnwick::ipc {

std::optional<uid_t> peer_uid(int socket_fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace tarnwick::ipc
