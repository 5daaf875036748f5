/*
 * Checks the socket lookups on this process's own descriptors, whose inodes are taken separately
 * through a test helper. One TCP socket is held by two descriptors and one UDP socket by one;
 * closing them step by step shows that an inode stays listed until its last descriptor is gone. A
 * second test asks about a child that has ended.
 */
#include "core/system/socket_inodes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/system/subprocess.h"
#include "testing/sockets.h"

namespace tarnwick::core {
namespace {

// The binary search relies on the ascending order that `socket_inodes` returns. An unreadable
// process counts as holding nothing.
bool holds(std::uint32_t pid, std::uint64_t inode) {
  const auto inodes = socket_inodes(pid);
  return inodes && std::binary_search(inodes->begin(), inodes->end(), inode);
}

TEST(SocketInodesTest, ListsTheSocketsAProcessHoldsAndNoLongerThoseItClosed) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcp, 0);
  ASSERT_GE(udp, 0);
  const std::uint64_t tcp_inode = testing::inode_of(tcp);
  const std::uint64_t udp_inode = testing::inode_of(udp);
  // A second descriptor of one socket lists it once.
  const int copy = ::dup(tcp);
  ASSERT_GE(copy, 0);

  const auto inodes = socket_inodes(self);
  ASSERT_TRUE(inodes);
  EXPECT_TRUE(std::is_sorted(inodes->begin(), inodes->end()));
  // Both `tcp` and `copy` lead to this inode, so a count of 2 would mean that duplicates were
  // kept.
  EXPECT_EQ(std::count(inodes->begin(), inodes->end(), tcp_inode), 1);
  EXPECT_TRUE(holds(self, udp_inode));

  EXPECT_EQ(socket_inode_at(self, tcp), tcp_inode);
  EXPECT_EQ(socket_inode_at(self, copy), tcp_inode);
  const auto descriptors = socket_descriptors(self);
  ASSERT_TRUE(descriptors);
  EXPECT_NE(std::find(descriptors->begin(), descriptors->end(), SocketDescriptor{udp, udp_inode}), descriptors->end());
  // Where the kernel counts open descriptors, one more shows at once.
  if (const auto before = open_descriptor_count(self)) {
    const int more = ::dup(udp);
    EXPECT_EQ(open_descriptor_count(self), *before + 1);
    ::close(more);
  }

  ::close(tcp);
  // The lookup goes by descriptor number, so it ends with `tcp` although the socket itself lives
  // on through `copy`.
  EXPECT_FALSE(socket_inode_at(self, tcp));
  EXPECT_TRUE(holds(self, tcp_inode)) << "the copy still holds it";
  ::close(copy);
  ::close(udp);
  EXPECT_FALSE(holds(self, tcp_inode));
  EXPECT_FALSE(holds(self, udp_inode));
}

TEST(SocketInodesTest, AProcessThatIsGoneHasNoAnswer) {
  auto child = subprocess::Child::spawn("true", {});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // Waiting reaps the child; until then its /proc entry would remain even after it had exited.
  child->wait();
  EXPECT_FALSE(socket_inodes(pid));
  EXPECT_FALSE(socket_inode_at(pid, 0));
  EXPECT_FALSE(open_descriptor_count(pid));
  // Process ids in /proc start at 1, so there is no folder for 0.
  EXPECT_FALSE(socket_inodes(0));
}

}  // namespace
}  // namespace tarnwick::core
