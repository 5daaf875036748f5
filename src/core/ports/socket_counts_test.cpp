/*
 * Opens sockets of both transports and families in a private network and checks that the kernel's
 * counts rise by exactly that many, then fall back to the first reading once they are closed.
 */
#include "core/ports/socket_counts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/private_network.h"
#include "testing/sockets.h"

namespace tarnwick::core {
namespace {

// In a network of the test's own, whose counts change with its sockets alone.
TEST(SocketCountsTest, CountsEachTransportOverBothFamilies) {
  if (const std::string unavailable = testing::enter_private_network(); !unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  auto before = read_socket_counts();
  ASSERT_TRUE(before) << before.error().to_string();
  const int fds[] = {
      testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0),
      testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0),
      testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0),
      testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0),
      testing::inet_socket(AF_INET6, SOCK_STREAM, "::1", 0),
  };
  for (const int fd : fds) ASSERT_GE(fd, 0);
  auto during = read_socket_counts();
  ASSERT_TRUE(during) << during.error().to_string();
  // Of the five sockets two are streams, one per family, and three are datagram sockets, one IPv4
  // and two IPv6. The uneven numbers would show swapped transports or a family that was left
  // uncounted.
  EXPECT_EQ(during->tcp, before->tcp + 2);
  EXPECT_EQ(during->udp, before->udp + 3);
  EXPECT_EQ(during->of(Protocol::Udp), during->udp);

  for (const int fd : fds) ::close(fd);
  auto after = read_socket_counts();
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_EQ(*after, *before);
}

}  // namespace
}  // namespace tarnwick::core
