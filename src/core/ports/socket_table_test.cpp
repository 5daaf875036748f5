/*
 * Checks the reads in two ways: against real sockets that the tests open, and against hand-built
 * netlink datagrams given straight to `read_dump_reply`. Real sockets are matched by inode, the
 * one number that both the descriptor and the kernel's table give. The first test looks only for
 * its own inodes, so other sockets on the machine do not disturb it, while the narrow reads enter
 * a private network and compare whole lists. Those lists are sorted inodes, so that plain equality
 * decides. The hand-built replies cover errors, cut messages and missing end markers without
 * needing the kernel to produce them.
 */
#include "core/ports/socket_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "testing/private_network.h"
#include "testing/sockets.h"

namespace tarnwick::core {
namespace {

// For a socket, fstat gives the same inode number that sock_diag reports as `idiag_inode`, which
// ties a descriptor to its table entry.
std::uint64_t inode_of(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return info.st_ino;
}

// The entries of `sockets` with the inode of `fd`.
std::vector<ListeningSocket> entries_of(const std::vector<ListeningSocket>& sockets, int fd) {
  // Returns all matches rather than the first, so a test can tell a missing socket from one that
  // is listed twice.
  std::vector<ListeningSocket> found;
  std::copy_if(sockets.begin(), sockets.end(), std::back_inserter(found),
               [inode = inode_of(fd)](const ListeningSocket& s) { return s.inode == inode; });
  return found;
}

// Owns the descriptors given to `keep` and closes them when the test leaves its scope, also when
// an ASSERT returns early. `keep` hands the descriptor back so that it can wrap the opening call;
// a failed -1 may be kept too, as closing it merely returns an error.
struct Closed {
  std::vector<int> fds;
  ~Closed() {
    for (const int fd : fds) ::close(fd);
  }
  int keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
};

TEST(SocketTableTest, ListsListenersAndUnconnectedUdpButNoConnections) {
  Closed open;
  const int tcp4 = open.keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const int tcp6 = open.keep(testing::inet_socket(AF_INET6, SOCK_STREAM, "::1", 0));
  const int udp4 = open.keep(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
  const int udp6 = open.keep(testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0));
  // A UDP socket with a peer, and both ends of a TCP connection.
  const int peer = open.keep(testing::connected_udp_socket(testing::bound_port(udp4)));
  ASSERT_GE(peer, 0);
  testing::RawConnection client(testing::bound_port(tcp4));
  ASSERT_TRUE(client.connected());
  // The accepted socket has the listener's local address and port and differs from it in state, so
  // a read that went by port alone would list it.
  const int accepted = open.keep(::accept(tcp4, nullptr, nullptr));
  ASSERT_GE(accepted, 0);
  for (const int fd : {tcp4, tcp6, udp4, udp6}) ASSERT_GE(fd, 0);

  auto sockets = read_listening_sockets();
  ASSERT_TRUE(sockets) << sockets.error().to_string();

  struct Expected {
    int fd;
    Protocol protocol;
    const char* address;
  };
  for (const Expected& e : {Expected{tcp4, Protocol::Tcp, "127.0.0.1"}, Expected{tcp6, Protocol::Tcp, "::1"},
                            Expected{udp4, Protocol::Udp, "127.0.0.1"}, Expected{udp6, Protocol::Udp, "::1"}}) {
    // Exactly one entry per socket: none would mean that its family or transport was not queried,
    // two that its entry was added twice.
    const auto found = entries_of(*sockets, e.fd);
    ASSERT_EQ(found.size(), 1u) << e.address;
    EXPECT_EQ(found[0].protocol, e.protocol);
    EXPECT_EQ(found[0].address.to_string(), e.address);
    EXPECT_EQ(found[0].port, testing::bound_port(e.fd));
  }
  EXPECT_TRUE(entries_of(*sockets, peer).empty());
  EXPECT_TRUE(entries_of(*sockets, accepted).empty());
  EXPECT_TRUE(entries_of(*sockets, client.fd()).empty());
  // Compares only the first two sort keys, transport and inode; port and address merely break ties
  // after them.
  EXPECT_TRUE(std::is_sorted(sockets->begin(), sockets->end(), [](const ListeningSocket& a, const ListeningSocket& b) {
    return std::pair(a.protocol, a.inode) < std::pair(b.protocol, b.inode);
  }));

  // Closed, it is gone from the next read.
  const std::uint64_t closed = inode_of(tcp4);
  ::close(open.fds.front());
  // Drops the closed number from the list, or `Closed` would close it again at the end, when it
  // may stand for another file. The first one kept is `tcp4`.
  open.fds.erase(open.fds.begin());
  auto after = read_listening_sockets();
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_TRUE(
      std::none_of(after->begin(), after->end(), [closed](const ListeningSocket& s) { return s.inode == closed; }));
}

// Four sockets on one port: TCP and UDP, over IPv4 and IPv6. The inodes, sorted.
std::vector<std::uint64_t> serve_on_one_port(Closed& open, std::uint16_t& port) {
  // Port 0 lets the kernel choose a free port, which the other three sockets then reuse. They do
  // not clash, because TCP and UDP have separate port spaces and the two loopback addresses
  // differ. The TCP listener over IPv4 is kept first, which the caller relies on to find it.
  const int first = open.keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  port = testing::bound_port(first);
  std::vector<std::uint64_t> inodes{inode_of(first)};
  for (const auto& [family, type, address] :
       {std::tuple(AF_INET6, SOCK_STREAM, "::1"), std::tuple(AF_INET, SOCK_DGRAM, "127.0.0.1"),
        std::tuple(AF_INET6, SOCK_DGRAM, "::1")}) {
    inodes.push_back(inode_of(open.keep(testing::inet_socket(family, type, address, port))));
  }
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

// The inodes of both transports' reads with `selection`, sorted.
std::vector<std::uint64_t> inodes_read(const TableSelection& selection) {
  std::vector<std::uint64_t> inodes;
  // Each call makes one read per transport and merges the results, so a selection is tried on TCP
  // and UDP alike.
  for (const Protocol protocol : {Protocol::Tcp, Protocol::Udp}) {
    auto sockets = read_serving_sockets(protocol, selection);
    // An EXPECT with a `continue`, since an ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(sockets) << sockets.error().to_string();
    if (!sockets) continue;
    // The order has to be checked here, per transport, because the merged list is sorted again
    // below and would hide a wrong one.
    EXPECT_TRUE(std::is_sorted(sockets->begin(), sockets->end(),
                               [](const auto& a, const auto& b) { return a.inode < b.inode; }));
    for (const ListeningSocket& socket : *sockets) {
      EXPECT_EQ(socket.protocol, protocol);
      inodes.push_back(socket.inode);
    }
  }
  std::sort(inodes.begin(), inodes.end());
  return inodes;
}

// Each part is sorted, but their concatenation need not be, so the whole is sorted again to match
// what `inodes_read` returns.
std::vector<std::uint64_t> joined(std::initializer_list<std::vector<std::uint64_t>> parts) {
  std::vector<std::uint64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

// In a network of the test's own, where the tables hold its sockets alone.
TEST(SocketTableTest, NarrowReadsPickOnePortOrLeavePortsOut) {
  // A nonempty string says why the private network cannot be entered, and the test is then skipped
  // rather than failed.
  if (const std::string unavailable = testing::enter_private_network(); !unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  Closed open;
  std::uint16_t a = 0;
  std::uint16_t b = 0;
  std::uint16_t c = 0;
  const auto on_a = serve_on_one_port(open, a);
  const auto on_b = serve_on_one_port(open, b);
  const auto on_c = serve_on_one_port(open, c);
  // A connection and a UDP socket with a peer on port a stay out of every read.
  testing::RawConnection client(a);
  // The front descriptor is the TCP listener over IPv4 on port a, the first one kept by the first
  // `serve_on_one_port`, so it is the one that `client` connected to.
  ASSERT_TRUE(client.connected());
  open.keep(::accept(open.fds.front(), nullptr, nullptr));
  ASSERT_GE(open.keep(testing::connected_udp_socket(a)), 0);

  struct Case {
    const char* name;
    TableSelection selection;
    std::vector<std::uint64_t> inodes;
  };
  // Each port holds four sockets, so "everything" expects 12 inodes. In the unsorted case {c, 9,
  // a, c} shrinks to three distinct ports and leaves the four on b. When a port is both picked and
  // left out, both conditions apply and nothing remains.
  const std::vector<Case> cases{
      {"everything", {}, joined({on_a, on_b, on_c})},
      {"one port", {.port = b}, on_b},
      {"a port without sockets", {.port = 9}, {}},
      {"port 0", {.port = 0}, {}},
      {"one port left out", {.left_out = {a}}, joined({on_b, on_c})},
      {"ports around the one kept, unsorted, repeated and unused", {.left_out = {c, 9, a, c}}, on_b},
      {"every port left out", {.left_out = {a, b, c}}, {}},
      {"one port, another left out", {.port = a, .left_out = {b}}, on_a},
      {"one port, left out", {.port = a, .left_out = {a}}, {}},
  };
  // The case's name goes into the failure message, and EXPECT lets the remaining cases run.
  for (const Case& each : cases) {
    EXPECT_EQ(inodes_read(each.selection), each.inodes) << each.name;
  }
}

// Tries both sides of the limit: 4096 ports must be accepted by the kernel itself, and 4097 must
// be refused before any query is sent.
TEST(SocketTableTest, LeavesOutAsManyPortsAsTheKernelTakesInOneCondition) {
  if (const std::string unavailable = testing::enter_private_network(); !unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  std::vector<std::uint16_t> ports;
  // Ports 1 to 4096, all distinct, since repeats are removed before the limit is checked.
  for (std::uint16_t port = 1; ports.size() < kMaxLeftOutPorts; ++port) ports.push_back(port);
  auto most = read_serving_sockets(Protocol::Udp, {.left_out = ports});
  EXPECT_TRUE(most) << most.error().to_string();

  // Has to be a new number: a repeated port would be dropped and the count would stay at 4096.
  ports.push_back(static_cast<std::uint16_t>(kMaxLeftOutPorts + 1));
  auto too_many = read_serving_sockets(Protocol::Udp, {.left_out = ports});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), Error::Kind::ScanFailed);
  EXPECT_NE(too_many.error().to_string().find("4097 ports left out"), std::string::npos)
      << too_many.error().to_string();
}

// One message of a dump reply, as the kernel lays it out.
struct Message {
  // The defaults describe an IPv4 socket entry with an unspecified address and no peer, so each
  // case names only what matters to it. Ports are in host byte order here, and `reply` converts
  // them.
  std::uint16_t type = SOCK_DIAG_BY_FAMILY;
  std::uint8_t family = AF_INET;
  std::array<std::uint8_t, 16> local{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 16> peer{};
  std::uint16_t peer_port = 0;
  std::uint32_t inode = 0;
  std::uint32_t uid = 0;
  std::int32_t error = 0;  // of an NLMSG_ERROR
};

// Packs the messages into one datagram, each with a header and the body that its type calls for.
// Ports are swapped to network order and addresses copied byte for byte, so the parser has to undo
// just the ports.
std::vector<std::uint8_t> reply(const std::vector<Message>& messages) {
  std::vector<std::uint8_t> bytes;
  for (const Message& m : messages) {
    std::vector<std::uint8_t> body;
    if (m.type == SOCK_DIAG_BY_FAMILY) {
      inet_diag_msg socket{};
      socket.idiag_family = m.family;
      socket.id.idiag_sport = htons(m.local_port);
      socket.id.idiag_dport = htons(m.peer_port);
      std::memcpy(socket.id.idiag_src, m.local.data(), 16);
      std::memcpy(socket.id.idiag_dst, m.peer.data(), 16);
      socket.idiag_inode = m.inode;
      socket.idiag_uid = m.uid;
      body.resize(sizeof socket);
      std::memcpy(body.data(), &socket, sizeof socket);
    } else if (m.type == NLMSG_ERROR) {
      nlmsgerr error{};
      error.error = m.error;
      body.resize(sizeof error);
      std::memcpy(body.data(), &error, sizeof error);
    } else {
      body.resize(4);  // NLMSG_DONE carries the dump's status
    }
    nlmsghdr header{};
    // The length leaves out the padding, while the buffer grows by the aligned size. A socket
    // entry takes 16 + 72 = 88 bytes and an end marker 16 + 4 = 20.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = m.type;
    const std::size_t at = bytes.size();
    bytes.resize(at + NLMSG_ALIGN(header.nlmsg_len));
    std::memcpy(bytes.data() + at, &header, sizeof header);
    std::memcpy(bytes.data() + at + NLMSG_HDRLEN, body.data(), body.size());
  }
  return bytes;
}

// Runs replies through `read_dump_reply` and compares the entries, written as text so that a
// mismatch is easy to read, together with the flag that says whether the dump ended.
TEST(SocketTableTest, DumpReplies) {
  const std::array<std::uint8_t, 16> v4{127, 0, 0, 1};
  const std::array<std::uint8_t, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> v4_peer{192, 168, 1, 2};
  struct Case {
    const char* name;
    Protocol protocol;
    std::vector<Message> messages;
    std::vector<std::string> sockets;  // "address port inode uid"
    bool ended;
  };
  // `ended` is true just where an NLMSG_DONE is among the messages; the other cases stop as a
  // datagram in the middle of a dump would. The IPv6 case leaves `uid` out and so expects 0, and
  // the one without a local address expects 0.0.0.0.
  const std::vector<Case> cases{
      {"a listener in network byte order",
       Protocol::Tcp,
       {{.local = v4, .local_port = 8080, .inode = 7, .uid = 1000}},
       {"127.0.0.1 8080 7 1000"},
       false},
      {"IPv6",
       Protocol::Tcp,
       {{.family = AF_INET6, .local = v6, .local_port = 443, .inode = 9}},
       {"::1 443 9 0"},
       false},
      {"the unspecified address", Protocol::Udp, {{.local_port = 53, .inode = 3}}, {"0.0.0.0 53 3 0"}, false},
      {"a UDP socket with a peer is left out",
       Protocol::Udp,
       {{.local = v4, .local_port = 5353, .peer = v4_peer, .peer_port = 5353, .inode = 4},
        {.local = v4, .local_port = 5354, .inode = 5}},
       {"127.0.0.1 5354 5 0"},
       false},
      {"several messages, then the end",
       Protocol::Tcp,
       {{.local = v4, .local_port = 1, .inode = 1}, {.local = v4, .local_port = 2, .inode = 2}, {.type = NLMSG_DONE}},
       {"127.0.0.1 1 1 0", "127.0.0.1 2 2 0"},
       true},
      {"an empty dump", Protocol::Udp, {{.type = NLMSG_DONE}}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<ListeningSocket> out;
    const auto bytes = reply(c.messages);
    auto ended = read_dump_reply(bytes, c.protocol, out);
    ASSERT_TRUE(ended) << c.name << ": " << ended.error().to_string();
    EXPECT_EQ(*ended, c.ended) << c.name;
    std::vector<std::string> texts;
    for (const ListeningSocket& s : out) {
      EXPECT_EQ(s.protocol, c.protocol) << c.name;
      texts.push_back(s.address.to_string() + " " + std::to_string(s.port) + " " + std::to_string(s.inode) + " " +
                      std::to_string(s.uid));
    }
    // Compared in the order of the messages, since `read_dump_reply` appends without sorting.
    EXPECT_EQ(texts, c.sockets) << c.name;
  }
}

TEST(SocketTableTest, KernelErrorsAndCutRepliesFail) {
  std::vector<ListeningSocket> out;
  // The negative errno must come out as its positive counterpart, so that the error carries the
  // system's text for ENOENT.
  auto refused = read_dump_reply(reply({{.type = NLMSG_ERROR, .error = -ENOENT}}), Protocol::Udp, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::ScanFailed);
  EXPECT_NE(refused.error().to_string().find(std::strerror(ENOENT)), std::string::npos) << refused.error().to_string();

  auto bytes = reply({{.local_port = 1, .inode = 1}});
  // The header still claims 88 bytes while 80 are left, so the length check refuses the message
  // before its body is read.
  bytes.resize(bytes.size() - 8);
  EXPECT_FALSE(read_dump_reply(bytes, Protocol::Tcp, out));
  // Both calls share `out`, so this shows that neither failure added an entry.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarnwick::core
