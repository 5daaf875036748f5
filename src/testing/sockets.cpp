/*
 * Builds, binds and connects sockets for tests and hands each one back as a plain descriptor that
 * the caller owns and closes; a failed set-up closes what it opened and gives -1. RawConnection is
 * the exception, as it keeps its descriptor and closes it itself. Its reads share one buffer:
 * receive() appends to it, read_line() cuts lines from its front and read_to_end() empties it, so
 * bytes behind a newline wait for the next read. The flag for a closed peer is set by a receive
 * that brings nothing, so it says something only after a read has ended.
 */
#include "testing/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace {

// Reads of a test's connection give up after 10 s (scaled for this machine).
void set_read_limit(int fd) {
  // Cut to whole seconds. The result must stay at one or more, as a zero timeval means no limit at
  // all.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(patient(std::chrono::seconds(10)));
  timeval value{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

}  // namespace

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and its last byte is left out of the copy, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

int bound_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(path);
  // Binding creates the socket's file, but without listen() a connect to it is refused.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

int inet_socket(int family, int type, const char* address, std::uint16_t port) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof *in;
  } else {
    // Otherwise a socket on the IPv6 wildcard address could also claim the port for IPv4, and a
    // second socket for IPv4 on that port would fail to bind.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  }
  // Datagram sockets have no listen(), so that step runs for streams alone.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Needed after binding to port 0, where the kernel picks the number.
std::uint16_t bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int connected_udp_socket(std::uint16_t port) {
  const int fd = inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
  if (fd < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For UDP this sends nothing. It only fixes the peer, so it works with nobody listening on the
  // port.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// One byte and room for one descriptor: what a descriptor passes in.
struct DescriptorMessage {
  char byte = 'f';
  iovec data{&byte, 1};
  // Control data is read through a cmsghdr pointer, so the bytes need that type's alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  DescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  // The message points into this very object; a copy would point into the old one.
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

}  // namespace

std::uint64_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

bool send_descriptor(int over, int fd) {
  DescriptorMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN leaves out the padding at the end that CMSG_SPACE counts: 20 against 24 bytes on
  // 64-bit Linux.
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  // The result counts the data bytes, not the control data, hence 1.
  return ::sendmsg(over, &sent.message, 0) == 1;
}

int receive_descriptor(int over) {
  DescriptorMessage received;
  if (::recvmsg(over, &received.message, 0) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
  // A byte that came without a descriptor has no header. On success the descriptor is a new one
  // that the caller must close.
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

bool connectable(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(path);
  // Succeeds as soon as the listener's queue takes the connection, even before the server calls
  // accept().
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

RawConnection::RawConnection(const std::filesystem::path& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  set_read_limit(fd_);
  sockaddr_un address = unix_address(path);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  set_read_limit(fd_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take just a part, so the loop sends the rest. MSG_NOSIGNAL turns a closed
    // peer into a false result instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::close_write() { ::shutdown(fd_, SHUT_WR); }

// read_line() must come first, since it sets the flag. A whole line that arrives instead is
// consumed and the answer is false; so it is for an unfinished "abc" left at the end.
bool RawConnection::ends() { return !read_line() && peer_closed_ && pending_.empty(); }

std::optional<std::string> RawConnection::read_line() {
  for (;;) {
    // The buffer is searched before receiving. After "a\nb\nc" arrives at once, two calls return
    // "a\n" and "b\n" without waiting, and "c" stays pending.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!receive()) return std::nullopt;
  }
}

std::string RawConnection::read_to_end() {
  while (receive()) {
  }
  return std::exchange(pending_, std::string());
}

bool RawConnection::receive() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // Zero is an orderly close, where errno has no meaning, so it is tested first. A time-out gives
  // another errno and leaves the flag false.
  if (n <= 0) {
    // A server that closes with our bytes unread resets the connection.
    peer_closed_ = n == 0 || errno == ECONNRESET;
    return false;
  }
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace tarnwick::testing
