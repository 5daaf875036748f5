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
#include <string>
#include <vector>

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
  GatedScanner scanner_{Scanner(ScannerSettings{2s, false}), clock_.source()};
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

TEST_F(GatedScannerTest, UnchangedTablesRunNoLsofAndGiveTheFullScansRows) {
  const int tcp = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  keep(testing::inet_socket(AF_INET6, SOCK_DGRAM, "::1", 0));
  const std::vector<PortView> first = tick();
  EXPECT_EQ(lsof_runs(), 2u);  // TCP, then UDP
  EXPECT_EQ(holders_on(first, testing::bound_port(tcp), Protocol::Tcp), std::vector<std::uint32_t>{kSelf});

  for (int i = 0; i < 3; ++i) {
    clock_.advance(2s);
    const std::vector<PortView> again = tick();
    EXPECT_EQ(without_usage(again), without_usage(first));
    for (const PortView& row : again) EXPECT_GT(row.memory_bytes, 0u);
  }
  EXPECT_EQ(lsof_runs(), 2u);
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
  EXPECT_EQ(lsof_runs(), 10u);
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
  const std::size_t runs = lsof_runs();

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  pid_t heir = 0;
  ASSERT_EQ(::read(told[0], &heir, sizeof heir), static_cast<ssize_t>(sizeof heir));
  EXPECT_EQ(holders_on(tick(), port, Protocol::Tcp), std::vector<std::uint32_t>{static_cast<std::uint32_t>(heir)});
  EXPECT_EQ(lsof_runs(), runs + 2);

  ::kill(heir, SIGKILL);
  ::waitpid(heir, &status, 0);
  for (const int fd : {go[0], go[1], told[0], told[1]}) ::close(fd);
}

TEST_F(GatedScannerTest, ConnectionsAndConnectedUdpSocketsTriggerNoScan) {
  const int listener = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  const int server = keep(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
  const std::vector<PortView> first = tick();
  const std::size_t runs = lsof_runs();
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
  EXPECT_EQ(lsof_runs(), runs);
}

TEST_F(GatedScannerTest, CacheOffRunsTheToolsOnEveryTick) {
  tick(false);
  tick(false);
  EXPECT_EQ(lsof_runs(), 4u);
  tick();  // the first that may be reused later
  tick();
  EXPECT_EQ(lsof_runs(), 6u);
}

TEST_F(GatedScannerTest, AFullScanRunsAtLeastEveryFiveMinutes) {
  tick();
  clock_.advance(kFullScanMaxAge - 1s);
  tick();
  EXPECT_EQ(lsof_runs(), 2u);
  clock_.advance(1s);
  tick();
  EXPECT_EQ(lsof_runs(), 4u);
  clock_.advance(2s);
  tick();
  EXPECT_EQ(lsof_runs(), 4u);
}

TEST_F(GatedScannerTest, ACutShortScanFailsAndIsLoggedOnceUntilScansSucceedAgain) {
  testing::LogCapture log(log::Level::Info);
  const std::string flag = (home_.root() / "cut-short").string();
  tools_.add("lsof", "echo run >> '" + tools_.calls_file("lsof").string() + "'\nif [ -e '" + flag +
                         "' ]; then\n  echo 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME'\n  case $(cat '" +
                         flag + "') in sleep) exec sleep 60;; *) kill -9 $$;; esac\nfi\nPATH='" + system_path_ +
                         "' exec lsof \"$@\"");
  // Long enough for the real lsof on a busy machine, short beside the stand-in's sleep.
  GatedScanner gate{Scanner(ScannerSettings{2s, false, testing::patient(2s)}), clock_.source()};
  const int first = keep(testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0));
  auto rows = gate.scan(true);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(holders_on(*rows, testing::bound_port(first), Protocol::Tcp), std::vector<std::uint32_t>{kSelf});

  for (const char* how : {"sleep", "signal"}) {
    log.clear();
    std::ofstream(flag) << how;
    // A new socket makes the next ticks run the tools.
    keep(testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0));
    for (int i = 0; i < 3; ++i) {
      clock_.advance(2s);
      auto failed = gate.scan(true);
      ASSERT_FALSE(failed) << how;
      EXPECT_EQ(failed.error().kind(), Error::Kind::ScanFailed) << how;
    }
    const auto errors = log.messages(log::Level::Error, "tarnwick_core::scanner");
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

TEST_F(GatedScannerTest, CostlyTablesAreReadOnlyAsOftenAsTheirCostAllows) {
  testing::LogCapture log(log::Level::Info);
  int reads = 0;
  GatedScanner gate{Scanner(ScannerSettings{2s, false}), clock_.source(), [&reads] {
                      ++reads;
                      burn(60ms);
                      return read_listening_sockets();
                    }};
  ASSERT_TRUE(gate.scan(true));
  // 60 ms of CPU spaces the reads by at least 3 s; the tick between checks the holders alone.
  clock_.advance(2s);
  ASSERT_TRUE(gate.scan(true));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(lsof_runs(), 2u);
  clock_.advance(1min);
  ASSERT_TRUE(gate.scan(true));
  EXPECT_EQ(reads, 2);
  const auto warnings = log.messages(log::Level::Warn, "tarnwick_core::scanner");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("read again only after"), std::string::npos) << warnings[0];
}

TEST_F(GatedScannerTest, AFailedScanIsTriedAgainOnlyAfterItsSpacing) {
  const std::string flag = (home_.root() / "failing").string();
  tools_.add("lsof", "echo run >> '" + tools_.calls_file("lsof").string() + "'\nif [ -e '" + flag +
                         "' ]; then\n  i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done; kill -9 $$\nfi\nPATH='" +
                         system_path_ + "' exec lsof \"$@\"");
  std::ofstream(flag) << "";
  EXPECT_FALSE(gate_scan());
  EXPECT_EQ(lsof_runs(), 2u);
  // Runs that spent about 0.1 s of CPU wait 10 s or more; meanwhile the failure is answered
  // without the tools.
  clock_.advance(2s);
  const auto answered = gate_scan();
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().kind(), Error::Kind::ScanFailed);
  EXPECT_EQ(lsof_runs(), 2u);
  std::filesystem::remove(flag);
  clock_.advance(30min);
  EXPECT_TRUE(gate_scan());
  EXPECT_EQ(lsof_runs(), 4u);
}

// Users that stand for the victim, whose programs scan, and for another user on the machine.
constexpr uid_t kVictim = 61001;
constexpr uid_t kOther = 61002;

// Another user's sockets change no row that an ordinary user's lsof could list, so they must
// not make its programs run the tools. The scanning side runs in a child that has become the
// victim, with a stand-in lsof that counts its runs.
TEST_F(GatedScannerTest, AnotherUsersSocketsTriggerNoScanForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two other users";
  char pattern[] = "/tmp/tarnwick-gate-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  ::chmod(dir.c_str(), 0777);
  const std::filesystem::path calls = dir / "lsof.calls";
  {
    std::ofstream(dir / "lsof") << "#!/bin/sh\necho run >> '" << calls.string() << "'\nPATH='" << system_path_
                                << "' exec lsof \"$@\"\n";
  }
  ::chmod((dir / "lsof").c_str(), 0755);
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
    ::setenv("PATH", (dir.string() + ":" + system_path_).c_str(), 1);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kVictim, kVictim, kVictim) != 0 ||
        ::setresuid(kVictim, kVictim, kVictim) != 0) {
      ::_exit(2);
    }
    GatedScanner gate{Scanner(ScannerSettings{2s, false})};
    for (char command = 0; ::read(commands[0], &command, 1) == 1;) {
      // Kept open until the child ends.
      if (command == 'o') (void)testing::inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
      const bool scanned = gate.scan(true).has_value();
      std::ifstream in(calls);
      int runs = scanned ? 0 : -1000;
      for (std::string line; std::getline(in, line);) ++runs;
      if (::write(answers[1], &runs, sizeof runs) != sizeof runs) ::_exit(1);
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
    int runs = -1;
    EXPECT_EQ(::write(commands[1], &command, 1), 1);
    EXPECT_EQ(::read(answers[0], &runs, sizeof runs), static_cast<ssize_t>(sizeof runs));
    return runs;
  };

  EXPECT_EQ(tick_as_victim(), 2);
  for (int round = 0; round < 3; ++round) {
    // Listeners and UDP sockets of another user, over both families, opened and closed again.
    auto other = testing::start_helper_for_user(kOther, "listen");
    ASSERT_TRUE(other);
    EXPECT_EQ(tick_as_victim(), 2) << "round " << round;
    ASSERT_TRUE(other->child.signal(SIGKILL));
    other->child.wait();
    EXPECT_EQ(tick_as_victim(), 2) << "round " << round;
  }
  // The victim's own socket still counts.
  EXPECT_EQ(tick_as_victim('o'), 4);

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick::core
