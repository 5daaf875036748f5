#include "core/ports/scan_gate.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/ports/socket_counts.h"
#include "core/system/process_tree.h"
#include "testing/child.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/private_network.h"
#include "testing/sockets.h"
#include "testing/stand_in.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;

ListeningSocket socket_of(Protocol protocol, std::uint16_t port, std::uint64_t inode) {
  return ListeningSocket{protocol, IpAddress::v4({127, 0, 0, 1}), port, inode};
}

HolderState holder(std::uint32_t pid, std::optional<std::uint64_t> start_time,
                   std::optional<std::vector<std::uint64_t>> serving = std::vector<std::uint64_t>{11},
                   const std::string& name = "server") {
  return HolderState{{pid, start_time}, std::move(serving), {name, "/usr/bin/" + name, {name}}};
}

TEST(FullScanReasonTest, Table) {
  ManualClock clock;
  const MonotonicInstant then = clock.now();
  const std::vector<ListeningSocket> sockets{socket_of(Protocol::Tcp, 8080, 11), socket_of(Protocol::Udp, 53, 12)};
  const std::vector<HolderState> holders{holder(10, 500), holder(20, 700, std::vector<std::uint64_t>{12})};
  const FullScanMark mark{sockets, holders, then};
  const FullScanMark after_costly_scan{sockets, holders, then, 20min};

  std::vector<ListeningSocket> one_more = sockets;
  one_more.push_back(socket_of(Protocol::Udp, 5353, 13));
  std::vector<ListeningSocket> one_less{sockets.front()};
  std::vector<ListeningSocket> same_port_new_socket{socket_of(Protocol::Tcp, 8080, 14), sockets.back()};
  const std::vector<HolderState> ended{holders[0], holder(20, std::nullopt, std::nullopt, "")};
  const std::vector<HolderState> reused_pid{holders[0], holder(20, 701, std::vector<std::uint64_t>{12})};
  const FullScanMark gone_at_scan{sockets, ended, then};
  const std::vector<HolderState> closed_its_copy{holder(10, 500, std::vector<std::uint64_t>{}), holders[1]};
  const std::vector<HolderState> took_another{holder(10, 500, std::vector<std::uint64_t>{11, 12}), holders[1]};
  const std::vector<HolderState> now_unreadable{holder(10, 500, std::nullopt), holders[1]};
  const FullScanMark unreadable_at_scan{sockets, now_unreadable, then};
  const std::vector<HolderState> exec_ed{holder(10, 500, std::vector<std::uint64_t>{11}, "sleep"), holders[1]};
  std::vector<HolderState> new_arguments = holders;
  new_arguments[0].program.cmdline.push_back("--worker");

  struct Case {
    const char* name;
    std::optional<FullScanMark> last;
    bool cache_enabled;
    std::optional<std::vector<ListeningSocket>> now_sockets;
    std::vector<HolderState> now_holders;
    bool descendant_holds;
    MonotonicDuration age;
    FullScanReason expected;
  };
  const std::vector<Case> cases{
      {"nothing changed", mark, true, sockets, holders, false, 2s, FullScanReason::None},
      {"just before five minutes", mark, true, sockets, holders, false, kFullScanMaxAge - 1ms, FullScanReason::None},
      {"five minutes", mark, true, sockets, holders, false, kFullScanMaxAge, FullScanReason::Due},
      {"five minutes after a costly scan", after_costly_scan, true, sockets, holders, false, kFullScanMaxAge,
       FullScanReason::None},
      {"its spacing after a costly scan", after_costly_scan, true, sockets, holders, false, 20min, FullScanReason::Due},
      {"no full scan yet", std::nullopt, true, sockets, {}, false, 0s, FullScanReason::First},
      {"cache off", mark, false, sockets, holders, false, 2s, FullScanReason::CacheOff},
      {"tables unreadable", mark, true, std::nullopt, holders, false, 2s, FullScanReason::TablesUnreadable},
      {"a socket opened", mark, true, one_more, holders, false, 2s, FullScanReason::SocketsChanged},
      {"a socket closed", mark, true, one_less, holders, false, 2s, FullScanReason::SocketsChanged},
      {"another socket on the same port", mark, true, same_port_new_socket, holders, false, 2s,
       FullScanReason::SocketsChanged},
      {"a holder ended", mark, true, sockets, ended, false, 2s, FullScanReason::HolderChanged},
      {"a holder's pid taken by another process", mark, true, sockets, reused_pid, false, 2s,
       FullScanReason::HolderChanged},
      {"a holder that had gone when the scan read it", gone_at_scan, true, sockets, ended, false, 2s,
       FullScanReason::HolderChanged},
      {"a holder closed its copy", mark, true, sockets, closed_its_copy, false, 2s,
       FullScanReason::HolderSocketsChanged},
      {"a holder was handed another holder's socket", mark, true, sockets, took_another, false, 2s,
       FullScanReason::HolderSocketsChanged},
      {"a holder can be read no longer", mark, true, sockets, now_unreadable, false, 2s,
       FullScanReason::HolderSocketsChanged},
      {"a holder unreadable then and now", unreadable_at_scan, true, sockets, now_unreadable, false, 2s,
       FullScanReason::None},
      {"a holder runs another program", mark, true, sockets, exec_ed, false, 2s, FullScanReason::ProgramChanged},
      {"a holder shows another command line", mark, true, sockets, new_arguments, false, 2s,
       FullScanReason::ProgramChanged},
      {"a descendant without a row holds a socket", mark, true, sockets, holders, true, 2s,
       FullScanReason::DescendantHolds},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_scan_reason(c.last, c.cache_enabled, c.now_sockets, c.now_holders, c.descendant_holds, then + c.age),
              c.expected)
        << c.name;
  }
}

TEST(CountedSocketsTest, AnOrdinaryUserCountsOnlyItsOwnSocketsAndRootCountsAll) {
  std::vector<ListeningSocket> sockets{socket_of(Protocol::Tcp, 8080, 11), socket_of(Protocol::Udp, 53, 12),
                                       socket_of(Protocol::Udp, 54, 13)};
  sockets[0].uid = 1000;
  sockets[1].uid = 1001;
  EXPECT_EQ(counted_sockets(sockets, 1000), std::vector<ListeningSocket>{sockets[0]});
  EXPECT_EQ(counted_sockets(sockets, 0), sockets);
}

// A real lsof behind a stand-in that counts its runs, in a network of the test's own, so that
// the sockets of other programs on the machine leave the tables alone.
class GatedScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = testing::enter_private_network();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    tools_.add("lsof", "echo run >> '" + tools_.calls_file("lsof").string() + "'\nPATH='" + system_path_ +
                           "' exec lsof \"$@\"");
  }

  void TearDown() override {
    for (const int fd : fds_) ::close(fd);
  }

  std::size_t lsof_runs() const {
    std::ifstream in(tools_.calls_file("lsof"));
    std::size_t runs = 0;
    for (std::string line; std::getline(in, line);) ++runs;
    return runs;
  }

  int keep(int fd) {
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void close_kept(int fd) {
    ::close(fd);
    fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
  }

  Result<std::vector<PortView>> gate_scan() { return scanner_.scan(true); }

  // Lists every process of the machine, counting the lists: a walk or a search for a new
  // socket's holder makes one, a tick that resolves nothing none.
  GatedScanner::ProcessLister counted_lister() {
    return [this] {
      ++listings_;
      return process_ids();
    };
  }

  std::vector<PortView> tick(bool cache_enabled = true) {
    auto rows = scanner_.scan(cache_enabled);
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? *rows : std::vector<PortView>{};
  }

  testing::TempHome home_;
  // The search path without the stand-ins, where the real tool is found.
  const std::string system_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  testing::StandInTools tools_{home_};
  ManualClock clock_;
  int listings_ = 0;
  GatedScanner scanner_{Scanner(ScannerSettings{2s, false}), clock_.source(), SocketTables(), counted_lister()};
  std::vector<int> fds_;
};

// The rows on `port` over `protocol`, by pid.
std::vector<std::uint32_t> holders_on(const std::vector<PortView>& rows, std::uint16_t port, Protocol protocol) {
  std::vector<std::uint32_t> pids;
  for (const PortView& row : rows) {
    if (row.port == port && row.protocol == protocol) pids.push_back(row.process.pid);
  }
  return pids;
}

// What a reuse keeps of a row: all but the CPU share and memory, which it reads anew.
std::vector<PortView> without_usage(std::vector<PortView> rows) {
  for (PortView& row : rows) {
    row.cpu_usage = 0;
    row.memory_bytes = 0;
  }
  return rows;
}

const auto kSelf = static_cast<std::uint32_t>(::getpid());

// This test's process and its descendants: a walk of them costs what the test holds, whatever
// else the machine runs.
Result<std::vector<std::uint32_t>> own_processes() {
  const std::uint32_t self[] = {kSelf};
  std::vector<std::uint32_t> pids = descendants_of(self);
  pids.push_back(kSelf);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Tables that cannot be read, so that every tick runs the tools.
SocketTables no_tables() {
  return SocketTables(
      [](Protocol, const TableSelection&) -> Result<std::vector<ListeningSocket>> {
        return fail(Error::scan_failed("no socket tables here"));
      },
      read_socket_counts, thread_cpu_time);
}

TEST_F(GatedScannerTest, UnchangedTablesRunNoLsofAndGiveTheWalksRows) {
  const int tcp = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  keep(testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0));
  const std::vector<PortView> first = tick();
  EXPECT_EQ(listings_, 1);  // the walk
  EXPECT_EQ(holders_on(first, testing::bound_port(tcp), Protocol::Tcp), std::vector<std::uint32_t>{kSelf});

  for (int i = 0; i < 3; ++i) {
    clock_.advance(2s);
    const std::vector<PortView> again = tick();
    EXPECT_EQ(without_usage(again), without_usage(first));
    for (const PortView& row : again) EXPECT_GT(row.memory_bytes, 0u);
  }
  EXPECT_EQ(listings_, 1);
  EXPECT_EQ(lsof_runs(), 0u);
  // The rows are those that the tools give now.
  auto full = Scanner(ScannerSettings{2s, false}).scan();
  ASSERT_TRUE(full);
  EXPECT_EQ(without_usage(tick()), without_usage(*full));
}

TEST_F(GatedScannerTest, OpenedAndClosedSocketsShowOnTheNextTick) {
  tick();
  const int tcp = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const std::uint16_t tcp_port = testing::bound_port(tcp);
  EXPECT_EQ(holders_on(tick(), tcp_port, Protocol::Tcp), std::vector<std::uint32_t>{kSelf});
  const int udp = keep(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
  const std::uint16_t udp_port = testing::bound_port(udp);
  EXPECT_EQ(holders_on(tick(), udp_port, Protocol::Udp), std::vector<std::uint32_t>{kSelf});
  close_kept(tcp);
  const std::vector<PortView> closed = tick();
  EXPECT_TRUE(holders_on(closed, tcp_port, Protocol::Tcp).empty());
  EXPECT_EQ(holders_on(closed, udp_port, Protocol::Udp), std::vector<std::uint32_t>{kSelf});
  close_kept(udp);
  EXPECT_TRUE(holders_on(tick(), udp_port, Protocol::Udp).empty());
  EXPECT_EQ(lsof_runs(), 0u);
}

TEST_F(GatedScannerTest, AListenerHandedToAChildShowsTheChild) {
  // The child is left to this process when its parent ends, so that it can be reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const int listener = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const std::uint16_t port = testing::bound_port(listener);
  int go[2];
  int told[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const pid_t test = ::getpid();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    if (::fork() == 0) {
      while (::getppid() != test) ::usleep(1000);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const pid_t self = ::getpid();
      if (::write(told[1], &self, sizeof self) != sizeof self) ::_exit(1);
      for (;;) ::pause();
    }
    ::_exit(0);
  }
  ::close(listener);
  EXPECT_EQ(holders_on(tick(), port, Protocol::Tcp), std::vector<std::uint32_t>{static_cast<std::uint32_t>(holder)});

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  pid_t heir = 0;
  ASSERT_EQ(::read(told[0], &heir, sizeof heir), static_cast<ssize_t>(sizeof heir));
  EXPECT_EQ(holders_on(tick(), port, Protocol::Tcp), std::vector<std::uint32_t>{static_cast<std::uint32_t>(heir)});
  EXPECT_EQ(lsof_runs(), 0u);

  ::kill(heir, SIGKILL);
  ::waitpid(heir, &status, 0);
  for (const int fd : {go[0], go[1], told[0], told[1]}) ::close(fd);
}

TEST_F(GatedScannerTest, ConnectionsAndConnectedUdpSocketsTriggerNoScan) {
  const int listener = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const int server = keep(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
  const std::vector<PortView> first = tick();
  const int listings = listings_;
  for (int round = 0; round < 4; ++round) {
    // A resolver's query: a UDP socket with a peer, opened and closed again.
    const int query = testing::connected_udp_socket(testing::bound_port(server));
    ASSERT_GE(query, 0);
    ASSERT_EQ(::send(query, "q", 1, 0), 1);
    clock_.advance(500ms);
    EXPECT_EQ(without_usage(tick()), without_usage(first));
    ::close(query);
    // 25 short client connections, each accepted and closed (they linger in TIME_WAIT).
    for (int i = 0; i < 25; ++i) {
      testing::RawConnection client(testing::bound_port(listener));
      ASSERT_TRUE(client.connected());
      const int accepted = ::accept(listener, nullptr, nullptr);
      ASSERT_GE(accepted, 0);
      ::close(accepted);
    }
    clock_.advance(500ms);
    EXPECT_EQ(without_usage(tick()), without_usage(first));
  }
  EXPECT_EQ(listings_, listings);
  EXPECT_EQ(lsof_runs(), 0u);
}

TEST_F(GatedScannerTest, CacheOffRunsTheToolsOnEveryTick) {
  tick(false);
  tick(false);
  EXPECT_EQ(lsof_runs(), 4u);
  tick();  // a walk, the first that may be reused later
  tick();
  EXPECT_EQ(lsof_runs(), 4u);
  EXPECT_EQ(listings_, 1);
}

TEST_F(GatedScannerTest, AWalkOfEveryDescriptorRunsAtLeastEveryFiveMinutes) {
  int walks = 0;
  // A walk of this test's processes alone: its cost, and so its spacing, stays the test's.
  GatedScanner gate{Scanner(ScannerSettings{2s, false}), clock_.source(), SocketTables(), [&walks] {
                      ++walks;
                      return own_processes();
                    }};
  keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const auto tick_gate = [&gate] { EXPECT_TRUE(gate.scan(true)); };
  tick_gate();
  clock_.advance(kFullScanMaxAge - 1s);
  tick_gate();
  EXPECT_EQ(walks, 1);
  clock_.advance(1s);
  tick_gate();
  EXPECT_EQ(walks, 2);
  clock_.advance(2s);
  tick_gate();
  EXPECT_EQ(walks, 2);
  EXPECT_EQ(lsof_runs(), 0u);
}

// A listener that only a message in flight holds (passed over a Unix socket, the sender's
// copy closed) is in the tables, yet no process holds it, and lsof lists nothing for it. It is
// looked for once; later ticks leave it to the next walk rather than reading every process.
TEST_F(GatedScannerTest, ASocketNoProcessHoldsIsLookedForOnceAndThenAtTheWalk) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  keep(pair[0]);
  const int receiver = keep(pair[1]);
  tick();
  const int listener = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const std::uint16_t port = testing::bound_port(listener);
  ASSERT_TRUE(testing::send_descriptor(pair[0], listener));
  ::close(listener);
  EXPECT_TRUE(holders_on(tick(), port, Protocol::Tcp).empty());
  EXPECT_EQ(listings_, 2);
  for (int i = 0; i < 3; ++i) {
    clock_.advance(2s);
    EXPECT_TRUE(holders_on(tick(), port, Protocol::Tcp).empty());
  }
  EXPECT_EQ(listings_, 2);

  // Taken in, it shows at the walk (the tables did not change).
  keep(testing::receive_descriptor(receiver));
  clock_.advance(kFullScanMaxAge);
  EXPECT_EQ(holders_on(tick(), port, Protocol::Tcp), std::vector<std::uint32_t>{kSelf});
  EXPECT_EQ(listings_, 3);
  EXPECT_EQ(lsof_runs(), 0u);
}

// Without the tables every tick runs the tools; stand-ins whose cost the test sets take their
// place: lsof lists this process's listener, or is cut short by its bound or by a signal.
TEST_F(GatedScannerTest, ACutShortScanFailsAndIsLoggedOnceUntilScansSucceedAgain) {
  testing::LogCapture log(log::Level::Info);
  const int first = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const std::string flag = (home_.root() / "cut-short").string();
  tools_.add("lsof", "echo run >> '" + tools_.calls_file("lsof").string() +
                         "'\necho 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME'\nif [ -e '" + flag +
                         "' ]; then\n  case $(cat '" + flag +
                         "') in sleep) exec sleep 60;; *) kill -9 $$;; esac\nfi\ncase \"$2\" in -iTCP*) echo 'test " +
                         std::to_string(kSelf) + " root 3u IPv4 1 0t0 TCP 127.0.0.1:" +
                         std::to_string(testing::bound_port(first)) + " (LISTEN)';; esac");
  tools_.add_recording("ps", 0, "PID %CPU\n");
  GatedScanner gate{Scanner(ScannerSettings{2s, false, testing::patient(2s)}), clock_.source(), no_tables()};
  const auto scan_errors = [&log] { return log.messages(log::Level::Error, "tarnwick_core::scanner"); };

  // With no rows yet, none stand.
  std::ofstream(flag) << "signal";
  ASSERT_FALSE(gate.scan(true));
  ASSERT_EQ(scan_errors().size(), 1u);
  EXPECT_TRUE(scan_errors()[0].starts_with("Scan failed: ")) << scan_errors()[0];
  std::filesystem::remove(flag);
  clock_.advance(1min);
  auto rows = gate.scan(true);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(holders_on(*rows, testing::bound_port(first), Protocol::Tcp), std::vector<std::uint32_t>{kSelf});

  for (const char* how : {"sleep", "signal"}) {
    log.clear();
    std::ofstream(flag) << how;
    for (int i = 0; i < 3; ++i) {
      clock_.advance(2s);
      auto failed = gate.scan(true);
      ASSERT_FALSE(failed) << how;
      EXPECT_EQ(failed.error().kind(), Error::Kind::ScanFailed) << how;
    }
    const auto errors = scan_errors();
    ASSERT_EQ(errors.size(), 1u) << how;
    EXPECT_NE(errors[0].find("Scan failed, the last rows stand until a scan succeeds: "), std::string::npos)
        << errors[0];
    EXPECT_TRUE(log.messages(log::Level::Info, "tarnwick_core::scanner").empty()) << how;

    std::filesystem::remove(flag);
    // Past the failed scan's spacing.
    clock_.advance(1min);
    auto again = gate.scan(true);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(holders_on(*again, testing::bound_port(first), Protocol::Tcp), std::vector<std::uint32_t>{kSelf});
    EXPECT_TRUE(gate.scan(true));
    EXPECT_EQ(log.messages(log::Level::Info, "tarnwick_core::scanner"),
              std::vector<std::string>{"Scans succeed again"});
  }
}

// Burns `cpu` of this thread's CPU time, as a read of tables that another user filled does.
void burn(std::chrono::milliseconds cpu) {
  timespec start{};
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  do {
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < cpu.count());
}

// A flood of one transport's table delays only that transport's reads: the other is read on
// every tick, so its listeners show at once.
TEST_F(GatedScannerTest, ACostlyTableIsSpacedAloneAndItsEndLetsAFailedStepRunAgain) {
  testing::LogCapture log(log::Level::Info);
  std::map<Protocol, int> reads;
  bool flooded = true;
  SocketTables tables(
      [&](Protocol protocol, const TableSelection& selection) {
        ++reads[protocol];
        if (protocol == Protocol::Udp && flooded) burn(60ms);
        return read_serving_sockets(protocol, selection);
      },
      [&]() -> Result<SocketCounts> {
        return SocketCounts{1, flooded ? 100000u : 1u};
      },
      thread_cpu_time);
  // The first walk fails after spending 100 ms: it is spaced by 10 s.
  int listings = 0;
  GatedScanner gate{Scanner(ScannerSettings{2s, false}), clock_.source(), std::move(tables),
                    [&listings]() -> Result<std::vector<std::uint32_t>> {
                      if (++listings > 1) return own_processes();
                      burn(100ms);
                      return fail(Error::scan_failed("no process list here"));
                    }};
  EXPECT_FALSE(gate.scan(true));
  EXPECT_EQ(reads[Protocol::Tcp], 1);
  EXPECT_EQ(reads[Protocol::Udp], 1);
  // 60 ms of CPU spaces the UDP reads by 6 s; TCP is read on every tick all the same.
  clock_.advance(2s);
  EXPECT_FALSE(gate.scan(true));
  EXPECT_EQ(reads[Protocol::Tcp], 2);
  EXPECT_EQ(reads[Protocol::Udp], 1);
  EXPECT_EQ(listings, 1);
  const auto warnings = log.messages(log::Level::Warn, "tarnwick_core::scanner");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("UDP"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("read again only after"), std::string::npos) << warnings[0];
  // The flood ends: the counts say so on the next tick, which reads UDP again and, the cause of
  // the failure's cost being gone, runs the failed walk again before its spacing has passed.
  flooded = false;
  clock_.advance(2s);
  const auto rows = gate.scan(true);
  EXPECT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(reads[Protocol::Udp], 2);
  EXPECT_EQ(listings, 2);
}

// A failed scan waits 100 times the CPU it spent, not its wall time: an lsof that sleeps 3 s
// before it fails spent next to nothing (spaced by 300 s, it would wait 5 minutes) and is tried
// again within a minute; one that burns a tenth of a second of CPU waits 10 s or more.
// Meanwhile the failure is answered without the tools.
TEST_F(GatedScannerTest, AFailedScanIsTriedAgainOnlyAfterItsSpacing) {
  struct Case {
    const char* name;
    std::string spending;
    MonotonicDuration later;
    bool tried_again;
  };
  const std::vector<Case> cases{
      {"asleep", "sleep 3", 1min, true},
      {"busy", "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done", 2s, false},
  };
  tools_.add_recording("ps", 0, "PID %CPU\n");
  for (const Case& c : cases) {
    std::filesystem::remove(tools_.calls_file("lsof"));
    tools_.add("lsof", "echo run >> '" + tools_.calls_file("lsof").string() + "'\n" + c.spending + "\nkill -9 $$");
    GatedScanner gate{Scanner(ScannerSettings{2s, false}), clock_.source(), no_tables()};
    EXPECT_FALSE(gate.scan(true)) << c.name;
    EXPECT_EQ(lsof_runs(), 2u) << c.name;
    clock_.advance(c.later);
    const auto answered = gate.scan(true);
    ASSERT_FALSE(answered) << c.name;
    EXPECT_EQ(answered.error().kind(), Error::Kind::ScanFailed) << c.name;
    EXPECT_EQ(lsof_runs(), c.tried_again ? 4u : 2u) << c.name;
    clock_.advance(30min);
    EXPECT_FALSE(gate.scan(true)) << c.name;
    EXPECT_EQ(lsof_runs(), c.tried_again ? 6u : 4u) << c.name;
  }
}

// Users that stand for the victim, whose programs scan, and for another user on the machine.
constexpr uid_t kVictim = 61001;
constexpr uid_t kOther = 61002;

// In a child of the test: becomes the victim, as a program that user started (a change of user
// leaves a process undumpable, so that even that user's lsof could not read its descriptors).
bool become_victim() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kVictim, kVictim, kVictim) == 0 &&
         ::setresuid(kVictim, kVictim, kVictim) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Another user's sockets change no row that an ordinary user's lsof could list, so they must
// not make its programs look for their holders. The scanning side runs in a child that has
// become the victim, and counts the lists of processes its walk and searches make.
TEST_F(GatedScannerTest, AnotherUsersSocketsTriggerNoScanForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  int commands[2];
  int answers[2];
  ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(commands[1]);
    ::close(answers[0]);
    if (!become_victim()) ::_exit(2);
    int listings = 0;
    GatedScanner gate{Scanner(ScannerSettings{2s, false}), real_clock(), SocketTables(), [&listings] {
                        ++listings;
                        return process_ids();
                      }};
    for (char command = 0; ::read(commands[0], &command, 1) == 1;) {
      // Kept open until the child ends.
      if (command == 'o') (void)testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
      const int answer = gate.scan(true).has_value() ? listings : -1000;
      if (::write(answers[1], &answer, sizeof answer) != sizeof answer) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  // However the test ends, the victim sees its commands end and exits.
  struct Reaped {
    int commands;
    int answers;
    pid_t pid;
    ~Reaped() {
      ::close(commands);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(answers);
    }
  } reaped{commands[1], answers[0], victim};
  const auto tick_as_victim = [&](char command = 't') {
    int listings = -1;
    EXPECT_EQ(::write(commands[1], &command, 1), 1);
    EXPECT_EQ(::read(answers[0], &listings, sizeof listings), static_cast<ssize_t>(sizeof listings));
    return listings;
  };

  EXPECT_EQ(tick_as_victim(), 1);
  for (int round = 0; round < 3; ++round) {
    // Listeners and UDP sockets of another user, over both families, opened and closed again.
    auto other = testing::start_helper_for_user(kOther, "listen");
    ASSERT_TRUE(other);
    EXPECT_EQ(tick_as_victim(), 1) << "round " << round;
    ASSERT_TRUE(other->child.signal(SIGKILL));
    other->child.wait();
    EXPECT_EQ(tick_as_victim(), 1) << "round " << round;
  }
  // The victim's own socket still counts.
  EXPECT_EQ(tick_as_victim('o'), 2);
}

// The rows as text, one a line, for a failure's message.
std::string describe(const std::vector<PortView>& rows) {
  std::string text;
  for (const PortView& row : rows) {
    text += std::to_string(row.process.pid) + " " + row.process.name + " " + std::string(to_string(row.protocol)) +
            " " + std::to_string(row.port);
    for (const IpAddress& address : row.addresses) text += " " + address.to_string();
    text += "\n";
  }
  return text;
}

// Where `gate`'s next tick and a run of lsof disagree, as text; empty when they agree.
std::string disagreement_with_lsof(GatedScanner& gate, const std::string& when) {
  auto rows = gate.scan(true);
  auto listed = Scanner(ScannerSettings{2s, false}).scan();
  if (!rows || !listed) return when + ": a scan failed";
  // The reference's own `ps`, caught by lsof between its spawn and its exec, holds this
  // process's descriptors for that moment; it has ended since.
  std::erase_if(*listed, [](const PortView& row) { return ::kill(static_cast<pid_t>(row.process.pid), 0) != 0; });
  if (without_usage(*rows) == without_usage(*listed)) return "";
  return when + ": the rows are\n" + describe(*rows) + "and lsof's\n" + describe(*listed);
}

// A process that keeps what it inherited (a listener shared with its parent) until it is
// killed or its parent ends.
pid_t fork_keeper() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
  }
  return child;
}

// The walk's rows and those of a resolved change against lsof's, on the sockets that this
// process and its children hold: TCP and UDP, IPv4 and IPv6, wildcard and specific addresses,
// a listener shared by a parent and its child, a process whose name holds blanks. A new
// process, a new socket of a known holder and a new shared listener are the change.
std::string disagreements_on_own_sockets(GatedScanner& gate, std::vector<pid_t>& keepers) {
  std::vector<int> fds{testing::inet_socket(AF_INET, SOCK_STREAM, "0.0.0.0", 0),
                       testing::inet_socket(AF_INET6, SOCK_DGRAM, "::", 0),
                       testing::inet_socket(AF_INET6, SOCK_STREAM, "::", 0)};
  keepers.push_back(fork_keeper());
  auto listening = testing::start_helper("listen");
  auto named = testing::start_helper("listen-tcp", "my  server x");
  if (!listening || !named) return "a helper did not start";
  std::string found = disagreement_with_lsof(gate, "the walk");

  auto another = testing::start_helper("listen");
  if (!another) return "a helper did not start";
  fds.push_back(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
  fds.push_back(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  keepers.push_back(fork_keeper());
  found += disagreement_with_lsof(gate, "the change");
  for (const int fd : fds) ::close(fd);
  return found;
}

TEST_F(GatedScannerTest, TheRowsAreLsofsAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root; the ordinary user's comparison is the next test";
  auto other = testing::start_helper_for_user(kOther, "listen");
  ASSERT_TRUE(other);
  std::vector<pid_t> keepers;
  EXPECT_EQ(disagreements_on_own_sockets(scanner_, keepers), "");
  for (const pid_t keeper : keepers) {
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
  }
}

// As an ordinary user lsof lists that user's processes alone: another user's listener shows
// in neither list. As root the comparison runs in a child that has become the victim.
TEST_F(GatedScannerTest, TheRowsAreLsofsAsAnOrdinaryUser) {
  if (::geteuid() != 0) {
    std::vector<pid_t> keepers;
    EXPECT_EQ(disagreements_on_own_sockets(scanner_, keepers), "");
    for (const pid_t keeper : keepers) {
      ::kill(keeper, SIGKILL);
      ::waitpid(keeper, nullptr, 0);
    }
    return;
  }
  auto other = testing::start_helper_for_user(kOther, "listen");
  ASSERT_TRUE(other);
  keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));  // root's, this process's
  int answer[2];
  ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(answer[0]);
    ::setenv("PATH", system_path_.c_str(), 1);
    std::string found = "cannot become the victim";
    if (become_victim()) {
      GatedScanner gate{Scanner(ScannerSettings{2s, false})};
      std::vector<pid_t> keepers;
      found = disagreements_on_own_sockets(gate, keepers);
    }
    const bool written = ::write(answer[1], found.data(), found.size()) == static_cast<ssize_t>(found.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(answer[1]);
  std::string found;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    found.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(victim, &status, 0), victim);
  EXPECT_EQ(found, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarnwick::core
