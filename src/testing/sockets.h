#pragma once

// Socket helpers for tests: Unix-domain addresses, a socket left bound as a crashed server
// leaves it, bound TCP and UDP sockets, and a plain blocking client connection (Unix-domain, or
// TCP to 127.0.0.1).

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// The address of the Unix-domain socket at `path`.
sockaddr_un unix_address(const std::filesystem::path& path);

// A socket bound to `path` that nobody listens on yet; -1 when it cannot be bound.
int bound_socket(const std::filesystem::path& path);

// A socket of `family` (AF_INET or AF_INET6, the latter IPv6 only) and `type` bound to the
// numeric `address` and `port` (0: a free one), listening when it is a stream; -1 on a failure.
int inet_socket(int family, int type, const char* address, std::uint16_t port);

// The port that the IPv4 or IPv6 socket `fd` is bound to.
std::uint16_t bound_port(int fd);

// A UDP socket of 127.0.0.1 with the peer 127.0.0.1:`port`, as a resolver's query has one; -1
// on a failure.
int connected_udp_socket(std::uint16_t port);

// The inode of the socket (or any file) that `fd` names; 0 when it cannot be read.
std::uint64_t inode_of(int fd);

// Passes a copy of descriptor `fd` over the Unix socket `over` (SCM_RIGHTS) with one byte;
// false on a failure.
bool send_descriptor(int over, int fd);
// The descriptor that the next message on `over` carries; -1 on a failure.
int receive_descriptor(int over);

// True when a connection to `path` is accepted.
bool connectable(const std::filesystem::path& path);

// A plain blocking client connection. Reads give up after 10 s (scaled for this machine) so that a broken server
// fails a test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path);
  // To 127.0.0.1 on `port`.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes);
  void close_write();

  // True when the server closed the connection (end of stream, not a read time-out) and
  // nothing more was pending.
  bool ends();

  // The next line with its "\n"; none at the end of the stream or on a failure.
  std::optional<std::string> read_line();

  // Everything until the server closes (or a read times out), whatever is still pending first;
  // `peer_closed` tells which.
  std::string read_to_end();
  bool peer_closed() const { return peer_closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool peer_closed_ = false;
  std::string pending_;

  // Reads once more into `pending_`; false at the end or on a failure.
  bool receive();
};

}  // namespace tarnwick::testing
