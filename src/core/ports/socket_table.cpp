#include "core/ports/socket_table.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

namespace tarnwick::core {
namespace {

// The kernel fills a dump reply up to 32 KiB; twice that leaves room on any page size.
constexpr std::size_t kReplyBuffer = 65536;

Error table_error(const std::string& what, int errno_value) {
  return Error::scan_failed("cannot read the socket tables (" + what + "): " + Error::os_error_text(errno_value));
}

// Closes the query socket however the read ends.
class QuerySocket {
 public:
  QuerySocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~QuerySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  QuerySocket(const QuerySocket&) = delete;
  QuerySocket& operator=(const QuerySocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Query {
  std::uint8_t family;
  std::uint8_t transport;
  Protocol protocol;
  // A UDP socket without a peer is in the state TCP_CLOSE, one with a peer in TCP_ESTABLISHED.
  std::uint32_t states;
};

constexpr std::array<Query, 4> kQueries{{
    {AF_INET, IPPROTO_TCP, Protocol::Tcp, 1u << TCP_LISTEN},
    {AF_INET6, IPPROTO_TCP, Protocol::Tcp, 1u << TCP_LISTEN},
    {AF_INET, IPPROTO_UDP, Protocol::Udp, 1u << TCP_CLOSE},
    {AF_INET6, IPPROTO_UDP, Protocol::Udp, 1u << TCP_CLOSE},
}};

Result<void> dump(int fd, const Query& query, std::uint32_t sequence, std::vector<std::uint8_t>& buffer,
                  std::vector<ListeningSocket>& out) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = query.family;
  message.request.sdiag_protocol = query.transport;
  message.request.idiag_states = query.states;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(table_error("send", errno));
  }
  for (;;) {
    const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0) {
      if (errno == EINTR) continue;
      return fail(table_error("receive", errno));
    }
    auto ended = read_dump_reply(std::span(buffer.data(), static_cast<std::size_t>(length)), query.protocol, out);
    if (!ended) return fail(std::move(ended).error());
    if (*ended) return {};
  }
}

bool ordered_before(const ListeningSocket& a, const ListeningSocket& b) {
  return std::tuple(a.protocol, a.inode, a.port, !a.address.is_v4(), a.address.octets()) <
         std::tuple(b.protocol, b.inode, b.port, !b.address.is_v4(), b.address.octets());
}

}  // namespace

Result<bool> read_dump_reply(std::span<const std::uint8_t> datagram, Protocol protocol,
                             std::vector<ListeningSocket>& out) {
  std::size_t at = 0;
  while (datagram.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + at, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) {
      return fail(Error::scan_failed("cannot read the socket tables: a reply was cut short"));
    }
    const std::span<const std::uint8_t> body = datagram.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_DONE) return true;
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr error{};
      if (body.size() >= sizeof error) std::memcpy(&error, body.data(), sizeof error);
      return fail(table_error("query", error.error < 0 ? -error.error : EIO));
    }
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      inet_diag_msg socket;
      if (body.size() < sizeof socket) {
        return fail(Error::scan_failed("cannot read the socket tables: a reply was cut short"));
      }
      std::memcpy(&socket, body.data(), sizeof socket);
      std::array<std::uint8_t, 16> peer{};
      std::memcpy(peer.data(), socket.id.idiag_dst, peer.size());
      const bool has_peer = socket.id.idiag_dport != 0 || peer != std::array<std::uint8_t, 16>{};
      if (protocol == Protocol::Tcp || !has_peer) {
        std::array<std::uint8_t, 16> local{};
        std::memcpy(local.data(), socket.id.idiag_src, local.size());
        ListeningSocket entry;
        entry.protocol = protocol;
        if (socket.idiag_family == AF_INET) {
          entry.address = IpAddress::v4({local[0], local[1], local[2], local[3]});
        } else {
          entry.address = IpAddress::v6(local);
        }
        entry.port = ntohs(socket.id.idiag_sport);
        entry.inode = socket.idiag_inode;
        entry.uid = socket.idiag_uid;
        out.push_back(entry);
      }
    }
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return false;
}

Result<std::vector<ListeningSocket>> read_listening_sockets() {
  const QuerySocket query_socket;
  if (query_socket.fd() < 0) return fail(table_error("open", errno));
  // The kernel answers at once; the limit only keeps a broken kernel from hanging a tick.
  const timeval patience{1, 0};
  ::setsockopt(query_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::vector<std::uint8_t> buffer(kReplyBuffer);
  std::vector<ListeningSocket> sockets;
  std::uint32_t sequence = 0;
  for (const Query& query : kQueries) {
    if (auto done = dump(query_socket.fd(), query, ++sequence, buffer, sockets); !done) {
      return fail(std::move(done).error());
    }
  }
  std::sort(sockets.begin(), sockets.end(), ordered_before);
  return sockets;
}

}  // namespace tarnwick::core
