/*
 * Checks the two steps that lead from held descriptors to rows: the join of holders with socket
 * tables, and the grouping of entries into rows. Inputs are built by hand, so no running process
 * or real table is read. Order matters throughout, since the results are compared as sequences.
 */
#include "core/ports/port_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tarnwick::core {
namespace {

// The closing 1000 is the same for every socket here, as the join does not look at it.
ListeningSocket socket_of(Protocol protocol, IpAddress address, std::uint16_t port, std::uint64_t inode) {
  return ListeningSocket{protocol, address, port, inode, 1000};
}

const IpAddress kLoopback4 = IpAddress::v4({127, 0, 0, 1});
const IpAddress kAny4 = IpAddress::v4({});
const IpAddress kAny6 = IpAddress::v6({});
const IpAddress kLoopback6 = *IpAddress::parse("::1");
const IpAddress kMapped = *IpAddress::parse("::ffff:127.0.0.1");

// lsof lists TCP sockets before UDP ones, processes by pid and descriptors by number, and
// writes "*" for the wildcard of both families, which its parser reads as 0.0.0.0.
TEST(HeldEntriesTest, ComeInLsofsOrderWithLsofsAddresses) {
  // Inode 11 is bound to the IPv6 wildcard and held by both processes below, so it has to appear
  // once for each of them, as 0.0.0.0.
  const std::vector<ListeningSocket> sockets{
      socket_of(Protocol::Tcp, kAny6, 8080, 11),      socket_of(Protocol::Udp, kLoopback4, 53, 12),
      socket_of(Protocol::Tcp, kLoopback4, 8080, 13), socket_of(Protocol::Tcp, kLoopback6, 9000, 14),
      socket_of(Protocol::Udp, kAny4, 5353, 15),      socket_of(Protocol::Tcp, kMapped, 7000, 16),
  };
  // Pid 300 is written first on purpose of the order check: the map still yields 20 before 300.
  const std::map<std::uint32_t, HeldSockets> holders{
      // Descriptors in the order of their numbers, as a read gives them; 99 names a socket no
      // longer in the tables.
      {300, HeldSockets{{{3, 15}, {4, 14}, {7, 11}, {9, 99}}, std::nullopt}},
      {20, HeldSockets{{{5, 12}, {6, 13}, {8, 16}, {10, 11}}, std::nullopt}},
  };
  // Pid 20 holds inodes 12, 13, 16 and 11 in descriptor order. The TCP pass takes 13, 16 and 11;
  // inode 12 is UDP and waits until pid 300's TCP sockets are listed. Inode 99 yields nothing.
  const std::vector<LsofEntry> expected{
      {20, 8080, kLoopback4, Protocol::Tcp},  {20, 7000, kMapped, Protocol::Tcp}, {20, 8080, kAny4, Protocol::Tcp},
      {300, 9000, kLoopback6, Protocol::Tcp}, {300, 8080, kAny4, Protocol::Tcp},  {20, 53, kLoopback4, Protocol::Udp},
      {300, 5353, kAny4, Protocol::Udp},
  };
  EXPECT_EQ(held_entries(holders, sockets), expected);
}

TEST(PortRowsTest, GroupsEntriesByProcessPortAndProtocolAndNamesAProcessThatEnded) {
  ProcessRecord record;
  record.pid = 20;
  record.name = "server";
  record.start_time = 500;
  record.cpu_usage = 3.5f;
  record.memory_bytes = 4096;
  // Holds pid 20 but not 30, which therefore counts as ended.
  const ProcTable table = ProcTable::of({record});
  // Five entries, three rows: the second adds an address to the first row, the fourth differs in
  // protocol and opens its own row, and the fifth repeats the first and adds nothing.
  const std::vector<LsofEntry> entries{
      {20, 8080, kLoopback4, Protocol::Tcp}, {20, 8080, kLoopback6, Protocol::Tcp}, {30, 9000, kAny4, Protocol::Tcp},
      {20, 8080, kLoopback4, Protocol::Udp}, {20, 8080, kLoopback4, Protocol::Tcp},
  };
  const std::vector<PortView> rows = port_rows(entries, table, {{30, 1.5f}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].addresses, (std::vector<IpAddress>{kLoopback4, kLoopback6}));
  EXPECT_EQ(rows[0].process.name, "server");
  EXPECT_EQ(rows[0].process.start_time, 500u);
  // The figures passed in have none for pid 20, so the table's share stands.
  EXPECT_EQ(rows[0].cpu_usage, 3.5f);
  EXPECT_EQ(rows[0].memory_bytes, 4096u);
  EXPECT_EQ(rows[1].process.name, "<pid:30>");
  EXPECT_EQ(rows[1].process.start_time, std::nullopt);
  // Pid 30 has no record, yet its figure is still shown.
  EXPECT_EQ(rows[1].cpu_usage, 1.5f);
  EXPECT_EQ(rows[2].protocol, Protocol::Udp);
  EXPECT_EQ(pids_of(entries), (std::vector<std::uint32_t>{20, 20, 30, 20, 20}));
}

}  // namespace
}  // namespace tarnwick::core
