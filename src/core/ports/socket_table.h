#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/ports/models.h"

// The sockets that serve, as the kernel's own socket tables list them: TCP sockets in state
// LISTEN and UDP sockets bound without a peer, IPv4 and IPv6, of this network namespace and of
// every user. One sock_diag query per transport and family: the kernel picks the sockets by
// state itself, so the cost grows with the serving sockets alone, never with the connections
// or with the descriptors that processes hold.
namespace tarnwick::core {

struct ListeningSocket {
  Protocol protocol = Protocol::Tcp;
  IpAddress address;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;  // the owner: the user whose process made the socket

  friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// Which serving sockets of one transport a read lists; both conditions apply. The kernel itself
// leaves the others out of its replies, so a port that holds very many sockets costs it one walk
// over them instead of one for each reply that they would fill.
struct TableSelection {
  std::optional<std::uint16_t> port = std::nullopt;  // only the sockets bound to it (on port 0 there are none)
  std::vector<std::uint16_t> left_out = {};          // none of the sockets bound to these
};

// The most ports that one read can leave out: the kernel takes the condition as one netlink
// attribute, whose length has 16 bits.
inline constexpr std::size_t kMaxLeftOutPorts = 4096;

// Sorts `sockets` into the fixed order of the reads: transport, inode, port, address.
void sort_sockets(std::vector<ListeningSocket>& sockets);

// The serving sockets of `protocol`, IPv4 and IPv6, that `selection` picks, sorted. `ScanFailed`
// with the system's text when the tables cannot be queried, or when more than `kMaxLeftOutPorts`
// ports are left out.
Result<std::vector<ListeningSocket>> read_serving_sockets(Protocol protocol, const TableSelection& selection = {});

// Every serving socket of both transports, sorted, so that two reads compare with ==.
// `ScanFailed` with the system's text when the tables cannot be queried.
Result<std::vector<ListeningSocket>> read_listening_sockets();

// One reply datagram of a dump for `protocol`: appends its serving sockets to `out` (a UDP
// socket that has a peer is left out) and says whether the dump ended in it. A kernel error
// reply, or a message cut short, fails with `ScanFailed`.
Result<bool> read_dump_reply(std::span<const std::uint8_t> datagram, Protocol protocol,
                             std::vector<ListeningSocket>& out);

}  // namespace tarnwick::core
