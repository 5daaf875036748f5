#include "core/ports/holder_search.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "testing/sockets.h"

namespace tarnwick::core {
namespace {

// Children of the test that keep what they inherited until the test ends.
class HolderSearchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::uint32_t fork_keeper() {
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    EXPECT_GT(child, 0);
    children_.push_back(child);
    return static_cast<std::uint32_t>(child);
  }

  // Whether the search read `pid` and found `inode` among its descriptors.
  static bool read_holding(const HolderSearch& search, std::uint32_t pid, std::uint64_t inode) {
    const auto read = search.reads().find(pid);
    if (read == search.reads().end() || !read->second) return false;
    const auto& serving = read->second->serving;
    return std::any_of(serving.begin(), serving.end(),
                       [inode](const SocketDescriptor& socket) { return socket.inode == inode; });
  }

  std::vector<pid_t> children_;
  const std::uint32_t self_ = static_cast<std::uint32_t>(::getpid());
};

// A listener that a process forks away is held by the whole family, and lsof lists each of
// them: wherever the search meets the family first, it reads the rest.
TEST_F(HolderSearchTest, AFamilySharingAListenerIsFoundWhole) {
  const int listener = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const std::uint64_t inode = testing::inode_of(listener);
  const std::vector<std::uint32_t> family{self_, fork_keeper(), fork_keeper()};
  for (const std::uint32_t met_first : family) {
    HolderSearch search({inode});
    EXPECT_TRUE(search.find({inode}, SearchPlaces{{met_first}, {}, {}}).empty());
    for (const std::uint32_t pid : family) EXPECT_TRUE(read_holding(search, pid, inode)) << met_first << " " << pid;
  }
  ::close(listener);
}

TEST_F(HolderSearchTest, LooksInItsPlacesInOrderAndStopsOnceEverySocketHasAHolder) {
  const int listener = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  const int other = testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0);
  ASSERT_GE(listener, 0);
  ASSERT_GE(other, 0);
  const std::uint64_t inode = testing::inode_of(listener);
  const std::uint64_t other_inode = testing::inode_of(other);
  // Two siblings hold copies; their parent, this process, lets go of its own.
  const std::uint32_t first = fork_keeper();
  const std::uint32_t second = fork_keeper();
  ::close(listener);
  ::close(other);

  HolderSearch search({inode, other_inode});
  EXPECT_TRUE(search.find({inode}, SearchPlaces{{}, {first}, {second}}).empty());
  EXPECT_TRUE(read_holding(search, first, inode));
  // Every serving socket a read finds counts, not only the one looked for.
  EXPECT_TRUE(read_holding(search, first, other_inode));
  EXPECT_FALSE(search.reads().contains(second)) << "found before the last place";
  EXPECT_TRUE(search.reads().contains(self_)) << "the finder's parent may share it";

  HolderSearch later({inode});
  EXPECT_TRUE(later.find({inode}, SearchPlaces{{}, {}, {second, first}}).empty());
  EXPECT_TRUE(read_holding(later, second, inode));
  EXPECT_FALSE(later.reads().contains(first));
}

// A listener that only a message in flight holds (passed over a Unix socket, its sender's copy
// closed) is in the tables, but no process holds it.
TEST_F(HolderSearchTest, ASocketNoProcessHoldsIsLeftAfterEveryPlace) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  const int listener = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const std::uint64_t inode = testing::inode_of(listener);
  ASSERT_TRUE(testing::send_descriptor(pair[0], listener));
  ::close(listener);
  const std::uint32_t keeper = fork_keeper();

  HolderSearch search({inode});
  EXPECT_EQ(search.find({inode}, SearchPlaces{{keeper}, {self_}, {self_, keeper}}), std::vector<std::uint64_t>{inode});
  EXPECT_TRUE(search.reads().contains(keeper));
  for (const int fd : pair) ::close(fd);
}

}  // namespace
}  // namespace tarnwick::core
