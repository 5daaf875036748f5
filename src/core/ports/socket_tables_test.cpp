/*
 * Drives SocketTables with scripted sockets, counts and CPU costs, then with the real kernel. In
 * the scripted tests a fixture holds a fake kernel whose reader functions, handed to SocketTables,
 * record the reads and charge their cost to a fake CPU clock. A test changes the fake kernel,
 * moves time on by one tick of 2 s, and compares the answer, the recorded reads and the captured
 * log with what spacing and left-out ports should give. The last two tests open real sockets in a
 * private network, for `still_serving` and for a crowd of 20,000 sockets.
 */
#include "core/ports/socket_tables.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/ports/step_spacing.h"
#include "testing/child.h"
#include "testing/log_capture.h"
#include "testing/private_network.h"
#include "testing/sockets.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";

// A kernel of the test's own: its sockets, its counts, and what each read costs the thread.
struct FakeKernel {
  // Kept in the order of opening, which need not be the sorted order of an answer.
  std::vector<ListeningSocket> sockets;
  // Set by hand: opening or erasing a socket does not change it, so a test can let the counts lag
  // behind the sockets or stay silent about them.
  SocketCounts counts;
  // Gets the sockets that the read lists, after its left-out ports are dropped, so leaving out a
  // crowded port can make the read cheaper. Free unless a test sets it.
  std::function<std::chrono::nanoseconds(Protocol, const std::vector<ListeningSocket>& listed)> cost =
      [](Protocol, const std::vector<ListeningSocket>&) { return 0ns; };
  std::optional<Protocol> failing;
  // Moves on by the cost of successful reads alone, so the difference across a read is exactly its
  // scripted cost.
  std::chrono::nanoseconds cpu{};
  std::vector<std::pair<Protocol, TableSelection>> reads;
  // Sockets that a test opens on one port for one user differ in their inode alone; this is what
  // lets a test close a chosen part of a crowd.
  std::uint64_t next_inode = 1;

  SocketTables tables() {
    // The functions hold `this`, so changes made to the kernel later show in the next read, and
    // the kernel must stay in place for as long as the tables are used.
    return SocketTables(
        [this](Protocol protocol, const TableSelection& selection) -> Result<std::vector<ListeningSocket>> {
          // Recorded before the failure check, so a failed read counts as a read too.
          reads.emplace_back(protocol, selection);
          // Returns before any cost is charged: a failed read is free here, is not spaced, and is
          // tried again on the next tick.
          if (failing == protocol) return fail(Error::scan_failed("cannot read the socket tables: broken"));
          std::vector<ListeningSocket> listed;
          for (const ListeningSocket& socket : sockets) {
            // Ports are left out of this transport's read alone; the same number under the other
            // transport is asked for separately.
            const auto& out = selection.left_out;
            if (socket.protocol == protocol && std::find(out.begin(), out.end(), socket.port) == out.end()) {
              listed.push_back(socket);
            }
          }
          cpu += cost(protocol, listed);
          return listed;
        },
        [this]() -> Result<SocketCounts> { return counts; }, [this] { return cpu; });
  }

  // The reference points into `sockets` and may dangle after the next call, so callers copy the
  // socket. The default owner is the effective user, whose sockets do not make a port crowded.
  const ListeningSocket& open(Protocol protocol, std::uint16_t port, std::uint32_t uid = ::geteuid()) {
    return sockets.emplace_back(ListeningSocket{protocol, IpAddress::v4({127, 0, 0, 1}), port, next_inode++, uid});
  }

  // How often `protocol` was read, and what its last read left out.
  std::size_t reads_of(Protocol protocol) const {
    return static_cast<std::size_t>(
        std::count_if(reads.begin(), reads.end(), [protocol](const auto& read) { return read.first == protocol; }));
  }
  std::vector<std::uint16_t> last_left_out(Protocol protocol) const {
    // Searches from the newest read backwards. A tick that did not read the transport leaves the
    // earlier read as the answer, and a transport not read at all gives the same empty list as a
    // whole read.
    for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
      if (read->first == protocol) return read->second.left_out;
    }
    return {};
  }
};

bool holds(const std::vector<ListeningSocket>& sockets, const ListeningSocket& socket) {
  return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

std::size_t on_port(const std::vector<ListeningSocket>& sockets, Protocol protocol, std::uint16_t port) {
  return static_cast<std::size_t>(std::count_if(sockets.begin(), sockets.end(), [&](const ListeningSocket& s) {
    return s.protocol == protocol && s.port == port;
  }));
}

class SocketTablesTest : public ::testing::Test {
 protected:
  // The answer of the next tick, 2 s after the last.
  std::vector<ListeningSocket> tick(SocketTables& tables) {
    // Time moves before the read, so a wait of 5 s that starts at one tick has passed at the third
    // after it (2, 4, then 6 s).
    now_ += kLoopTick;
    auto sockets = tables.read(now_);
    EXPECT_TRUE(sockets) << sockets.error().to_string();
    if (!sockets) return {};
    std::vector<ListeningSocket> sorted = *sockets;
    // Sorting a copy and comparing checks the order on each tick, including those where carried
    // sockets of a left-out port are merged with fresh ones.
    sort_sockets(sorted);
    EXPECT_EQ(*sockets, sorted);
    return *sockets;
  }

  // Gives what was logged since the test began, not since the last call, so a later check of the
  // size also shows that nothing was added.
  std::vector<std::string> logged(core::log::Level level) const { return log_.messages(level, kLogTarget); }

  FakeKernel kernel_;
  // Moved by hand alone, so minutes of spacing pass without waiting.
  MonotonicInstant now_ = ManualClock().now();
  testing::LogCapture log_;
};

TEST_F(SocketTablesTest, ACostlyUdpReadSpacesUdpAloneAndTcpIsReadEveryTick) {
  kernel_.cost = [](Protocol protocol, const std::vector<ListeningSocket>&) {
    // At 100 times the cost, UDP waits 5 s, longer than the 2 s tick, while TCP's 100 ms is under
    // it and gives no wait.
    return protocol == Protocol::Udp ? 50ms : 1ms;
  };
  kernel_.open(Protocol::Tcp, 80);
  kernel_.open(Protocol::Udp, 53);
  SocketTables tables = kernel_.tables();
  EXPECT_EQ(tick(tables), kernel_.sockets);

  // 100 times 50 ms: UDP is read again 5 s later, on the third tick.
  const ListeningSocket tcp = kernel_.open(Protocol::Tcp, 8080);
  const ListeningSocket udp = kernel_.open(Protocol::Udp, 5353);
  for (int waited = 0; waited < 2; ++waited) {
    const auto sockets = tick(tables);
    EXPECT_TRUE(holds(sockets, tcp)) << waited;
    EXPECT_FALSE(holds(sockets, udp)) << waited;
  }
  EXPECT_TRUE(holds(tick(tables), udp));
  // TCP was read on all four ticks, UDP on the first and the fourth.
  EXPECT_EQ(kernel_.reads_of(Protocol::Tcp), 4u);
  EXPECT_EQ(kernel_.reads_of(Protocol::Udp), 2u);
  EXPECT_EQ(logged(core::log::Level::Warn),
            std::vector<std::string>{"Reading the kernel's UDP sockets is costly (some program holds very many "
                                     "sockets), so they are read again only after 5 s, or once fewer sockets are "
                                     "open"});
  // The second UDP read cost 50 ms as well, so the cause still stands.
  EXPECT_FALSE(tables.take_cause_passed());
}

// A read that costs about what a tick allows is spaced on one tick and not on the next: the log
// says so once, not at every turn.
TEST_F(SocketTablesTest, AReadThatFlipsAboutTheTickIsLoggedOnce) {
  // Flips at each UDP read, not at each tick: 30 ms gives a wait of 3 s, which skips one tick, and
  // 10 ms gives 1 s, which skips none.
  bool dear = true;
  kernel_.cost = [&dear](Protocol protocol, const std::vector<ListeningSocket>&) {
    if (protocol == Protocol::Tcp) return std::chrono::nanoseconds(1ms);
    return std::chrono::nanoseconds(std::exchange(dear, !dear) ? 30ms : 10ms);
  };
  kernel_.open(Protocol::Udp, 53);
  SocketTables tables = kernel_.tables();
  // Twelve ticks cover 24 s, well inside the five minutes in which a change is logged once, though
  // the reads turn costly several times in that span.
  for (int i = 0; i < 12; ++i) tick(tables);
  EXPECT_GE(kernel_.reads_of(Protocol::Udp), 6u);
  EXPECT_EQ(logged(core::log::Level::Warn).size(), 1u);
  EXPECT_EQ(logged(core::log::Level::Info),
            std::vector<std::string>{"The kernel's UDP sockets are read on every tick again"});
}

TEST_F(SocketTablesTest, SpacingEndsOnceTheCountsShowItsCausePassed) {
  // Listing costs in step with the sockets open, 5 s with 100,000: spaced 500 s.
  kernel_.cost = [this](Protocol, const std::vector<ListeningSocket>&) { return kernel_.counts.udp * 50us; };
  // Must be set before the first tick, as both that read's cost and the count it is remembered
  // with come from here. TCP is charged the same cost, but its own count stays put, so it remains
  // spaced and logs no return.
  kernel_.counts.udp = 100'000;
  kernel_.open(Protocol::Udp, 53);
  SocketTables tables = kernel_.tables();
  tick(tables);
  const ListeningSocket udp = kernel_.open(Protocol::Udp, 5353);

  // A tenth fewer would still cost 4.5 s.
  kernel_.counts.udp = 90'000;
  EXPECT_FALSE(holds(tick(tables), udp));
  EXPECT_FALSE(tables.take_cause_passed());

  // 100 sockets cost 5 ms, and 100 times that is 0.5 s, under a tick: the read happens now instead
  // of after 500 s, and the spacing ends.
  kernel_.counts.udp = 100;
  EXPECT_TRUE(holds(tick(tables), udp));
  EXPECT_TRUE(tables.take_cause_passed());
  EXPECT_FALSE(tables.take_cause_passed());
  tick(tables);
  // Read on the first, third and fourth ticks; the second, at 90,000, was skipped.
  EXPECT_EQ(kernel_.reads_of(Protocol::Udp), 3u);
  EXPECT_FALSE(tables.take_cause_passed());
  EXPECT_EQ(logged(core::log::Level::Info),
            std::vector<std::string>{"The kernel's UDP sockets are read on every tick again"});
}

TEST_F(SocketTablesTest, APortCrowdedByOtherUsersIsLeftOutAndCarriedUntilItThinsOut) {
  constexpr std::uint32_t kOther = 61003;
  // Listing a port costs 10 ms for every socket beyond those that one reply holds.
  kernel_.cost = [](Protocol, const std::vector<ListeningSocket>& listed) {
    // With the port listed, 300 sockets cost 44 times 10 ms, or 440 ms. Once it is left out none
    // are listed, the difference is below zero and the read is free.
    const auto sockets = static_cast<std::int64_t>(on_port(listed, Protocol::Udp, 5000));
    return std::chrono::nanoseconds(10ms) * std::max<std::int64_t>(0, sockets - kCrowdedPortSockets);
  };
  std::vector<ListeningSocket> crowd;
  for (int i = 0; i < 300; ++i) crowd.push_back(kernel_.open(Protocol::Udp, 5000, kOther));
  for (int i = 0; i < 255; ++i) kernel_.open(Protocol::Udp, 5001, kOther);  // one short of crowded
  for (int i = 0; i < 400; ++i) kernel_.open(Protocol::Udp, 5002);          // the effective user's own
  // The same port number under TCP shows that crowds are kept apart by transport: TCP's reads must
  // go on without leaving anything out.
  kernel_.open(Protocol::Tcp, 5000, kOther);
  // The sum of the UDP sockets opened above: 300 + 255 + 400.
  kernel_.counts.udp = 955;
  SocketTables tables = kernel_.tables();
  std::vector<ListeningSocket> all = kernel_.sockets;
  sort_sockets(all);
  EXPECT_EQ(tick(tables), all);
  EXPECT_EQ(logged(core::log::Level::Warn),
            std::vector<std::string>{"Port 5000/udp holds 300 sockets of other users, which makes reading the socket "
                                     "tables costly, so they are read without it until it thins out"});

  // The next reads leave it out, and carry its sockets over, among those that came and went.
  const ListeningSocket added = kernel_.open(Protocol::Udp, 6000);
  // A copy, since erasing shifts the elements that a reference would point to. One socket opened
  // and one closed leave the count of 955 true.
  const ListeningSocket gone = *std::find_if(kernel_.sockets.begin(), kernel_.sockets.end(),
                                             [](const ListeningSocket& s) { return s.port == 5001; });
  std::erase(kernel_.sockets, gone);
  for (int i = 0; i < 2; ++i) {
    // 440 ms alone would space UDP by 44 s, but finding the crowd lets the very next tick read
    // again without the port.
    const auto sockets = tick(tables);
    EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{5000});
    EXPECT_EQ(kernel_.last_left_out(Protocol::Tcp), std::vector<std::uint16_t>{});
    EXPECT_TRUE(holds(sockets, added));
    EXPECT_FALSE(holds(sockets, gone));
    EXPECT_EQ(on_port(sockets, Protocol::Udp, 5000), 300u);
  }
  EXPECT_EQ(kernel_.reads_of(Protocol::Udp), 3u);

  // 40 fewer sockets cannot have taken it under 256; 50 fewer can.
  const auto close_crowd = [&](std::size_t from, std::size_t to) {
    // `find` gives the end of the range for a socket outside it, so exactly the crowd's sockets
    // from `from` up to, but not including, `to` are closed. The count falls by the same number to
    // stay in step.
    std::erase_if(kernel_.sockets, [&](const ListeningSocket& s) {
      return std::find(crowd.begin() + from, crowd.begin() + to, s) != crowd.begin() + to;
    });
    kernel_.counts.udp -= to - from;
  };
  close_crowd(0, 40);
  // The kernel now holds 260 on the port, still crowded, so the answer keeps the 300 of the last
  // read that listed it.
  EXPECT_EQ(on_port(tick(tables), Protocol::Udp, 5000), 300u);
  EXPECT_FALSE(tables.take_cause_passed());
  close_crowd(40, 50);
  // In total 50 have gone, and 300 - 50 = 250 is below 256, so the port is read again on this tick
  // and the answer shows its real sockets.
  EXPECT_EQ(on_port(tick(tables), Protocol::Udp, 5000), 250u);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{});
  EXPECT_TRUE(tables.take_cause_passed());
  EXPECT_FALSE(tables.take_cause_passed());
  tick(tables);
  // At 250 sockets the port stays in the reads rather than being left out again.
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{});
  EXPECT_EQ(logged(core::log::Level::Info),
            std::vector<std::string>{
                "Port 5000/udp is no longer crowded by other users' sockets, so the socket tables are read with it "
                "again"});
  EXPECT_EQ(logged(core::log::Level::Warn).size(), 1u);
}

// The counts are read before the table: a crowd that grows during the read passes the count
// taken before it (the next tick's counts show it all), and is read again once the counts fall.
TEST_F(SocketTablesTest, ACrowdThatGrewDuringItsReadIsReadAgainOnceTheCountsFall) {
  constexpr std::uint32_t kOther = 61003;
  for (int i = 0; i < 1000; ++i) kernel_.open(Protocol::Udp, 5000, kOther);
  // To bring 1000 sockets under 256, at least 745 must close. Measured from 600 no fall could
  // reach that, so the count that falls are measured from has to rise to 1000 on the next tick.
  kernel_.counts.udp = 600;
  SocketTables tables = kernel_.tables();
  tick(tables);
  kernel_.counts.udp = 1000;
  tick(tables);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{5000});
  std::erase_if(kernel_.sockets, [](const ListeningSocket& s) { return s.port == 5000; });
  kernel_.counts.udp = 0;
  EXPECT_EQ(on_port(tick(tables), Protocol::Udp, 5000), 0u);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{});
  EXPECT_TRUE(tables.take_cause_passed());
}

TEST_F(SocketTablesTest, ALeftOutPortIsReadAgainAtLeastEveryFiveMinutesWhateverTheCounts) {
  // Reads are free here, so the port is left out for its number of sockets alone, and 100 times a
  // zero cost leaves the five minutes as the limit. The counts stay at zero throughout.
  for (int i = 0; i < 300; ++i) kernel_.open(Protocol::Udp, 5000, 61003);
  SocketTables tables = kernel_.tables();
  tick(tables);
  tick(tables);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{5000});

  // Read again and still crowded, it is left out again from the next tick on, logged only once.
  now_ += kLeftOutMaxAge;
  // An empty list of left-out ports below tells a fresh read from carried sockets, as both would
  // give 300.
  EXPECT_EQ(on_port(tick(tables), Protocol::Udp, 5000), 300u);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{});
  tick(tables);
  EXPECT_EQ(kernel_.last_left_out(Protocol::Udp), std::vector<std::uint16_t>{5000});
  EXPECT_EQ(logged(core::log::Level::Warn).size(), 1u);
  // The crowd did not thin out, so reading it again is neither a return worth logging nor a cause
  // that passed.
  EXPECT_TRUE(logged(core::log::Level::Info).empty());
  EXPECT_FALSE(tables.take_cause_passed());
}

TEST_F(SocketTablesTest, AnUnreadableTableFailsTheAnswerUntilItCanBeReadAgain) {
  kernel_.open(Protocol::Tcp, 80);
  kernel_.open(Protocol::Udp, 53);
  SocketTables tables = kernel_.tables();
  tick(tables);
  kernel_.failing = Protocol::Udp;
  // Steps the time itself because `tick` treats a failed answer as a test failure. TCP is still
  // readable, yet UDP's error fails the whole answer.
  now_ += kLoopTick;
  auto failed = tables.read(now_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "scan failed: cannot read the socket tables: broken");
  kernel_.failing.reset();
  EXPECT_EQ(tick(tables), kernel_.sockets);
}

// The kernel's own tables in a network of the test's own, crowded by another real user's
// processes: 20,000 UDP sockets on one port, as many as four helpers can bind quickly.
// Of sockets the tables listed, those still serving by a read of their ports alone: a listener
// closed since is not; a port crowded in the tables, or one whose read fails, is not read, and
// its sockets count as serving.
TEST(StillServingTest, AReadOfEachPortTellsWhichListenersStillServe) {
  if (const std::string unavailable = testing::enter_private_network(); !unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  // Port 0 lets the kernel pick a free port, so the two TCP listeners do not collide.
  const int kept = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  const int closed = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  const int udp = testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0);
  ASSERT_GE(kept, 0);
  ASSERT_GE(closed, 0);
  ASSERT_GE(udp, 0);
  // Must come before the close below, so that the tables still list the listener that is about to
  // go.
  const auto tables = read_listening_sockets();
  ASSERT_TRUE(tables) << tables.error().to_string();
  // Inodes are taken while the descriptors are open, and sorted as `still_serving` requires.
  std::vector<std::uint64_t> wanted{testing::inode_of(kept), testing::inode_of(closed), testing::inode_of(udp)};
  std::sort(wanted.begin(), wanted.end());
  ::close(closed);
  std::vector<std::uint64_t> serving{testing::inode_of(kept), testing::inode_of(udp)};
  std::sort(serving.begin(), serving.end());
  EXPECT_EQ(still_serving(wanted, *tables), serving);

  const SocketTables::TableReader failing = [](Protocol,
                                               const TableSelection&) -> Result<std::vector<ListeningSocket>> {
    return fail(Error::scan_failed("broken"));
  };
  // The closed listener is reported too: a failed read is no proof that a socket has gone.
  EXPECT_EQ(still_serving(wanted, *tables, failing), wanted);
  // A port that other users crowd is left as the tables listed it, unread.
  std::vector<ListeningSocket> crowded(kCrowdedPortSockets,
                                       ListeningSocket{Protocol::Udp, IpAddress::v4({}), 7, 0, 61003});
  for (std::size_t i = 0; i < crowded.size(); ++i) crowded[i].inode = 1000 + i;
  int reads = 0;
  // Answers with no sockets, so if the port were read, 1000 and 1001 would be dropped from the
  // result.
  const SocketTables::TableReader counted = [&reads](Protocol,
                                                     const TableSelection&) -> Result<std::vector<ListeningSocket>> {
    ++reads;
    return std::vector<ListeningSocket>{};
  };
  EXPECT_EQ(still_serving({1000, 1001}, crowded, counted), (std::vector<std::uint64_t>{1000, 1001}));
  EXPECT_EQ(reads, 0);
  ::close(kept);
  ::close(udp);
}

TEST(SocketTablesKernelTest, AnotherUsersCrowdIsLeftOutWhileItStandsAndReadAgainOnceItEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start helpers of another user to crowd a port";
  if (const std::string unavailable = testing::enter_private_network(); !unavailable.empty()) {
    GTEST_SKIP() << unavailable;
  }
  constexpr uid_t kOther = 61003;
  constexpr int kHelpers = 4;
  constexpr int kSocketsEach = 5000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Helpers inherit the hard limit on descriptors; 64 are kept to spare beyond the sockets that
  // each one binds.
  if (limit.rlim_max < kSocketsEach + 64) GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is too low";

  std::vector<testing::HelperChild> crowd;
  // The first helper is given port 0 and reports the port it got on its first line; the later ones
  // are given that port, so all four crowd the same one.
  std::string port_text = "0";
  for (int i = 0; i < kHelpers; ++i) {
    auto helper = testing::start_helper_for_user(kOther, "crowd-udp", std::to_string(kSocketsEach) + ":" + port_text);
    ASSERT_TRUE(helper);
    port_text = helper->first_line;
    crowd.push_back(std::move(*helper));
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(port_text));

  std::map<Protocol, std::vector<TableSelection>> reads;
  // Reads the real tables and notes what each read was told to leave out. `reads` is captured by
  // reference and declared first, so it outlives the tables.
  SocketTables tables(
      [&reads](Protocol protocol, const TableSelection& selection) {
        reads[protocol].push_back(selection);
        return read_serving_sockets(protocol, selection);
      },
      read_socket_counts, thread_cpu_time);
  testing::LogCapture log;
  // Starts at the real time but moves 2 s per tick however long the reads take; their cost is real
  // CPU time.
  MonotonicInstant now = std::chrono::steady_clock::now();
  const auto tick = [&] {
    now += kLoopTick;
    auto sockets = tables.read(now);
    EXPECT_TRUE(sockets) << sockets.error().to_string();
    return sockets ? *sockets : std::vector<ListeningSocket>{};
  };
  const auto crowd_read = [&](const std::vector<ListeningSocket>& sockets) {
    return static_cast<int>(std::count_if(sockets.begin(), sockets.end(), [&](const ListeningSocket& s) {
      return s.protocol == Protocol::Udp && s.port == port && s.uid == kOther;
    }));
  };

  EXPECT_EQ(crowd_read(tick()), kHelpers * kSocketsEach);
  const auto warned = log.messages(core::log::Level::Warn, kLogTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("Port " + port_text + "/udp holds 20000 sockets"), std::string::npos) << warned[0];

  // The next read leaves the crowd out, carries it over, and shows what the test opened since.
  const int udp = testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0);
  const int tcp = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(udp, 0);
  ASSERT_GE(tcp, 0);
  const auto during = tick();
  EXPECT_EQ(reads[Protocol::Udp].back().left_out, std::vector<std::uint16_t>{port});
  EXPECT_EQ(crowd_read(during), kHelpers * kSocketsEach);
  for (const auto& [fd, protocol] : {std::pair(udp, Protocol::Udp), std::pair(tcp, Protocol::Tcp)}) {
    EXPECT_EQ(on_port(during, protocol, testing::bound_port(fd)), 1u) << to_string(protocol);
  }

  for (testing::HelperChild& helper : crowd) {
    ASSERT_TRUE(helper.child.signal(SIGKILL));
    // Waiting until a helper has ended ensures its sockets are closed, so the counts of the next
    // tick already show the fall.
    helper.child.wait();
  }
  EXPECT_EQ(crowd_read(tick()), 0);
  EXPECT_TRUE(reads[Protocol::Udp].back().left_out.empty());
  EXPECT_TRUE(tables.take_cause_passed());
  const auto told = log.messages(core::log::Level::Info, kLogTarget);
  // Counts this one message, since real costs may also log that a transport is read on every tick
  // again.
  EXPECT_EQ(std::count(told.begin(), told.end(),
                       "Port " + port_text +
                           "/udp is no longer crowded by other users' sockets, so the socket tables "
                           "are read with it again"),
            1);

  // Every tick reads both tables again, and whole.
  const std::size_t tcp_reads = reads[Protocol::Tcp].size();
  const std::size_t udp_reads = reads[Protocol::Udp].size();
  tick();
  tick();
  // Two more reads in two ticks for each transport show that neither is still spaced.
  EXPECT_EQ(reads[Protocol::Tcp].size(), tcp_reads + 2);
  EXPECT_EQ(reads[Protocol::Udp].size(), udp_reads + 2);
  EXPECT_TRUE(reads[Protocol::Udp].back().left_out.empty());
  ::close(udp);
  ::close(tcp);
}

}  // namespace
}  // namespace tarnwick::core
