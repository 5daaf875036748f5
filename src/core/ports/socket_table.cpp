/*
 * Asks the kernel for its serving sockets over a sock_diag netlink socket and turns the binary
 * replies into sorted entries. Both public reads go through `read_into`, which opens one query
 * socket and sends one dump request per address family. `dump` receives datagrams and hands each
 * to `read_dump_reply` until that reports the end, which has to happen before the next request,
 * since both dumps share the socket and the buffer. Entries gather in one vector that is sorted
 * only after the last dump.
 */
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
  // A copy would close the same descriptor a second time, by when its number may belong to another
  // file.
  QuerySocket(const QuerySocket&) = delete;
  QuerySocket& operator=(const QuerySocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Query {
  std::uint8_t family;
  std::uint8_t transport;
  // A UDP socket without a peer is in the state TCP_CLOSE, one with a peer in TCP_ESTABLISHED.
  std::uint32_t states;
};

// `states` is a mask with one bit per state: TCP_LISTEN is 10, so TCP asks for 1 << 10 = 1024, and
// TCP_CLOSE is 7, so UDP asks for 1 << 7 = 128.
Query query_of(Protocol protocol, std::uint8_t family) {
  if (protocol == Protocol::Tcp) return {family, IPPROTO_TCP, 1u << TCP_LISTEN};
  return {family, IPPROTO_UDP, 1u << TCP_CLOSE};
}

void append(std::vector<std::uint8_t>& bytes, const void* data, std::size_t size) {
  const auto* first = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), first, first + size);
}

// The kernel's condition that rejects every socket bound to one of `ports` (sorted, each once):
// per port "source port equal" (its second word holds the port), whose match falls on a jump
// past the end (rejected) and whose miss steps over that jump to the next port. A socket that
// passes every port reaches the end exactly, which accepts it.
std::vector<std::uint8_t> leaving_out(const std::vector<std::uint16_t>& ports) {
  constexpr int kBlock = 3 * sizeof(inet_diag_bc_op);
  const int length = static_cast<int>(ports.size()) * kBlock;
  std::vector<std::uint8_t> program;
  program.reserve(static_cast<std::size_t>(length));
  for (const std::uint16_t port : ports) {
    // Offsets are in bytes, with 4 per operation and 12 per block. For two ports `length` is 24:
    // the first jump sits at 8 and spans 24 - 8 + 4 = 20, the second sits at 20 and spans 8. Both
    // land on 28, one operation past the end, which the kernel takes as a rejection.
    const int jump_at = static_cast<int>(program.size()) + 2 * static_cast<int>(sizeof(inet_diag_bc_op));
    // A match moves 8 bytes on, to the jump; a miss moves 12, to the next block or the exact end.
    // The port stays in host byte order here, unlike in the request's socket id, because the
    // kernel compares it with its own host-order number.
    const inet_diag_bc_op block[3] = {
        {INET_DIAG_BC_S_EQ, 2 * sizeof(inet_diag_bc_op), kBlock},
        {0, 0, port},
        {INET_DIAG_BC_JMP, sizeof(inet_diag_bc_op), static_cast<std::uint16_t>(length - jump_at + 4)},
    };
    append(program, block, sizeof block);
  }
  return program;
}

// One dump request: the transport's serving sockets of `family` that `selection` picks.
std::vector<std::uint8_t> request(const Query& query, const TableSelection& selection,
                                  const std::vector<std::uint8_t>& condition, std::uint32_t sequence) {
  inet_diag_req_v2 body{};
  body.sdiag_family = query.family;
  body.sdiag_protocol = query.transport;
  body.idiag_states = query.states;
  if (selection.port) body.id.idiag_sport = htons(*selection.port);
  nlattr attribute{};
  attribute.nla_type = INET_DIAG_REQ_BYTECODE;
  // The length covers the attribute's header but no padding, and none is needed, as the condition
  // is a multiple of 12 bytes. At `kMaxLeftOutPorts` it is 4 + 49152 = 49156, which still fits the
  // 16 bits.
  attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + condition.size());
  nlmsghdr header{};
  // Must equal the bytes appended below: 16 + 56 = 72 without a condition, 72 + 4 + 12 = 88 with
  // one port left out.
  header.nlmsg_len =
      static_cast<std::uint32_t>(NLMSG_HDRLEN + sizeof body + (condition.empty() ? 0 : NLA_HDRLEN + condition.size()));
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = sequence;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(header.nlmsg_len);
  append(bytes, &header, sizeof header);
  append(bytes, &body, sizeof body);
  if (!condition.empty()) {
    append(bytes, &attribute, sizeof attribute);
    append(bytes, condition.data(), condition.size());
  }
  return bytes;
}

// Sends one request and reads datagrams until the one that ends the dump. On failure `out` may
// already hold entries from earlier datagrams, so callers must drop it.
Result<void> dump(int fd, const std::vector<std::uint8_t>& message, Protocol protocol,
                  std::vector<std::uint8_t>& buffer, std::vector<ListeningSocket>& out) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(table_error("send", errno));
  }
  for (;;) {
    const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length < 0) {
      // A signal only interrupted the wait, so it goes on. A receive timeout comes back as EAGAIN
      // instead and fails the read.
      if (errno == EINTR) continue;
      return fail(table_error("receive", errno));
    }
    auto ended = read_dump_reply(std::span(buffer.data(), static_cast<std::size_t>(length)), protocol, out);
    if (!ended) return fail(std::move(ended).error());
    if (*ended) return {};
  }
}

// IPv4 sorts before IPv6, because `!is_v4()` is false for it and false is less than true.
bool ordered_before(const ListeningSocket& a, const ListeningSocket& b) {
  return std::tuple(a.protocol, a.inode, a.port, !a.address.is_v4(), a.address.octets()) <
         std::tuple(b.protocol, b.inode, b.port, !b.address.is_v4(), b.address.octets());
}

// Appends the serving sockets of `protocol` that `selection` picks to `out`, unsorted.
Result<void> read_into(Protocol protocol, const TableSelection& selection, std::vector<ListeningSocket>& out) {
  // In a request, source port 0 means any port, so asking for it would list every serving socket
  // instead of none. An unset port does not compare equal to 0 and reads on.
  if (selection.port == 0) return {};
  std::vector<std::uint16_t> ports = selection.left_out;
  // Sorted and without repeats, so that the limit counts distinct ports: {7, 9, 7} counts as two
  // and costs two blocks.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (ports.size() > kMaxLeftOutPorts) {
    return fail(Error::scan_failed("cannot read the socket tables: " + std::to_string(ports.size()) +
                                   " ports left out, more than " + std::to_string(kMaxLeftOutPorts)));
  }
  const std::vector<std::uint8_t> condition = leaving_out(ports);
  const QuerySocket query_socket;
  if (query_socket.fd() < 0) return fail(table_error("open", errno));
  // The kernel answers at once; the limit only keeps a broken kernel from hanging a tick.
  const timeval patience{1, 0};
  ::setsockopt(query_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::vector<std::uint8_t> buffer(kReplyBuffer);
  std::uint32_t sequence = 0;
  // A failure in the first family skips the second, and the error goes up in place of a partial
  // list.
  for (const std::uint8_t family : {AF_INET, AF_INET6}) {
    const auto message = request(query_of(protocol, family), selection, condition, ++sequence);
    if (auto done = dump(query_socket.fd(), message, protocol, buffer, out); !done) {
      return fail(std::move(done).error());
    }
  }
  return {};
}

}  // namespace

// Walks the netlink messages packed into one datagram, each a header with its length followed by a
// body. Entries found before a failing message stay in `out`.
Result<bool> read_dump_reply(std::span<const std::uint8_t> datagram, Protocol protocol,
                             std::vector<ListeningSocket>& out) {
  std::size_t at = 0;
  while (datagram.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    // Copied out rather than cast, since the bytes of a span need not be aligned for the struct.
    std::memcpy(&header, datagram.data() + at, sizeof header);
    // A length below the header's size could keep the walk from moving on (0 would loop forever),
    // and one beyond the remaining bytes would read past the datagram.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) {
      return fail(Error::scan_failed("cannot read the socket tables: a reply was cut short"));
    }
    const std::span<const std::uint8_t> body = datagram.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_DONE) return true;
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr error{};
      if (body.size() >= sizeof error) std::memcpy(&error, body.data(), sizeof error);
      // The kernel sends a negative errno, so -2 becomes 2 (ENOENT). A body too short to hold one
      // leaves 0, which is reported as EIO.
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
      // Either a port or a nonzero address byte counts as a peer. Only UDP entries are dropped for
      // it.
      const bool has_peer = socket.id.idiag_dport != 0 || peer != std::array<std::uint8_t, 16>{};
      if (protocol == Protocol::Tcp || !has_peer) {
        std::array<std::uint8_t, 16> local{};
        std::memcpy(local.data(), socket.id.idiag_src, local.size());
        ListeningSocket entry;
        entry.protocol = protocol;
        if (socket.idiag_family == AF_INET) {
          // An IPv4 address fills just the first four of the 16 bytes, already in the order in
          // which it is written.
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
    // Messages start on 4-byte boundaries, so a length of 89 moves on by 92. Attributes after the
    // socket's struct are within the length and are stepped over.
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  // No end marker yet: the dump goes on in another datagram.
  return false;
}

void sort_sockets(std::vector<ListeningSocket>& sockets) { std::sort(sockets.begin(), sockets.end(), ordered_before); }

Result<std::vector<ListeningSocket>> read_serving_sockets(Protocol protocol, const TableSelection& selection) {
  std::vector<ListeningSocket> sockets;
  if (auto read = read_into(protocol, selection, sockets); !read) return fail(std::move(read).error());
  sort_sockets(sockets);
  return sockets;
}

// Sorts once after both transports are in, and fails as a whole if either cannot be read.
Result<std::vector<ListeningSocket>> read_listening_sockets() {
  std::vector<ListeningSocket> sockets;
  for (const Protocol protocol : {Protocol::Tcp, Protocol::Udp}) {
    if (auto read = read_into(protocol, {}, sockets); !read) return fail(std::move(read).error());
  }
  sort_sockets(sockets);
  return sockets;
}

}  // namespace tarnwick::core
