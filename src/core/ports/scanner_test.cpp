#include "core/ports/scanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> address_texts(const PortView& view) {
  std::vector<std::string> texts;
  for (const IpAddress& a : view.addresses) texts.push_back(a.to_string());
  return texts;
}

// Runs each test in a temporary home with a folder for stand-in tools; the home restores PATH.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "tools";
    fs::create_directories(dir_);
    log::reset_for_testing(log::Filter(log::Level::Trace), log::file_sink(home_.root() / "test.log"));
  }

  void TearDown() override { log::reset_for_testing(log::Filter(log::Level::Trace), nullptr); }

  void write_file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // A stand-in `name` that prints `output`, then ends with `ending` (a shell command such as
  // "exit 2"); it notes every call's arguments in calls.txt.
  void stand_in(const std::string& name, const std::string& output, const std::string& ending = "exit 0") {
    write_file(name + ".out", output);
    write_file(name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + (dir_ / "calls.txt").string() + "'\n/bin/cat '" +
                         (dir_ / (name + ".out")).string() + "'\n" + ending + "\n");
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }

  // An lsof stand-in that prints one listing for the TCP run and another for the UDP run.
  void stand_in_lsof(const std::string& tcp, const std::string& udp, const std::string& tcp_ending = "exit 0",
                     const std::string& udp_ending = "exit 0") {
    stand_in("lsof-tcp", tcp, tcp_ending);
    stand_in("lsof-udp", udp, udp_ending);
    write_file("lsof", "#!/bin/sh\ncase \"$2\" in -iTCP*) exec '" + (dir_ / "lsof-tcp").string() +
                           "' \"$@\";; *) exec '" + (dir_ / "lsof-udp").string() + "' \"$@\";; esac\n");
    fs::permissions(dir_ / "lsof", fs::perms::owner_all);
  }

  // The search path holds the stand-ins only.
  void use_only_stand_ins() { home_.set("PATH", dir_); }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "calls.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The messages of the scanner's warnings in the log so far.
  std::vector<std::string> warnings() const {
    const std::string marker = " WARN tarnwick_core::scanner: ";
    std::vector<std::string> messages;
    std::ifstream in(home_.root() / "test.log");
    for (std::string line; std::getline(in, line);) {
      if (const auto at = line.find(marker); at != std::string::npos)
        messages.push_back(line.substr(at + marker.size()));
    }
    return messages;
  }

  void clear_log() { fs::remove(home_.root() / "test.log"); }

  testing::TempHome home_;
  fs::path dir_;
};

TEST_F(ScannerTest, RealListenerIsFoundWithItsProcessAndGroupedAddresses) {
  auto helper = testing::start_helper("listen");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());

  auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
  ASSERT_TRUE(views) << views.error().to_string();

  std::vector<const PortView*> mine;
  for (const PortView& v : *views) {
    if (v.process.pid == pid) mine.push_back(&v);
  }
  ASSERT_EQ(mine.size(), 2u);
  const auto started = read_process_status(pid);
  ASSERT_TRUE(started);
  const PortView& tcp = *mine[0];
  const PortView& udp = *mine[1];
  EXPECT_EQ(tcp.protocol, Protocol::Tcp);
  EXPECT_EQ(udp.protocol, Protocol::Udp);
  for (const PortView* v : mine) {
    EXPECT_EQ(v->port, port);
    EXPECT_EQ(address_texts(*v), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(v->process.name, fs::path(testing::self_exe()).filename().string());  // not cut at 15 bytes
    EXPECT_EQ(v->process.cmdline, (std::vector<std::string>{testing::self_exe(), "--helper", "listen"}));
    EXPECT_EQ(v->process.exe_path, testing::self_exe());
    EXPECT_EQ(v->process.start_time, started->start_time);
    EXPECT_EQ(v->process.uid, std::nullopt);
    EXPECT_EQ(v->process.process_type, ProcessType::Unknown);
    EXPECT_EQ(v->is_active, std::nullopt);
    EXPECT_FALSE(v->is_favorite || v->is_watched);
    EXPECT_TRUE(v->categories.empty());
    EXPECT_GT(v->memory_bytes, 0u);
  }

  // All TCP entries come before all UDP entries.
  const auto first_udp =
      std::find_if(views->begin(), views->end(), [](const PortView& v) { return v.protocol == Protocol::Udp; });
  EXPECT_TRUE(std::all_of(first_udp, views->end(), [](const PortView& v) { return v.protocol == Protocol::Udp; }));

  PortFilter filter;
  filter.ports = std::vector<std::uint16_t>{port};
  filter.process_name = "TARNWICK_CORE_PORTS_TESTS";
  auto filtered = Scanner(ScannerSettings{seconds(2), false}).scan(filter);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 2u);
  EXPECT_EQ((*filtered)[0].process.pid, pid);
}

TEST_F(ScannerTest, MissingLsofFailsWithTheSystemText) {
  use_only_stand_ins();
  auto views = Scanner(ScannerSettings{}).scan();
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().kind(), Error::Kind::ScanFailed);
  EXPECT_EQ(views.error().to_string(), "scan failed: failed to run lsof: No such file or directory (os error 2)");
  auto holder = scan_port(8080);
  ASSERT_FALSE(holder);
  EXPECT_EQ(holder.error().to_string(), views.error().to_string());
}

TEST_F(ScannerTest, PortScanSelectsThePortAndRunsUdpOnlyWithoutATcpHolder) {
  const std::string self = std::to_string(::getpid());
  auto line = [&self](const char* node, const char* name) {
    return "x " + self + " u 1u IPv4 0x1 0t0 " + std::string(node) + " " + name + "\n";
  };
  // The stand-ins list sockets of other ports too: only the local port counts.
  stand_in_lsof("H\n" + line("TCP", "*:9 (LISTEN)") + line("TCP", "127.0.0.1:8080 (LISTEN)"),
                "H\n" + line("UDP", "127.0.0.1:9") + line("UDP", "*:53"), "exit 0", "exit 2");
  stand_in("ps", "PID %CPU\n" + self + " 1.5\n");
  use_only_stand_ins();

  auto tcp = scan_port(8080);
  ASSERT_TRUE(tcp) << tcp.error().to_string();
  ASSERT_TRUE(*tcp);
  EXPECT_EQ((*tcp)->protocol, Protocol::Tcp);
  EXPECT_EQ(address_texts(**tcp), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"lsof-tcp -nP -iTCP:8080 -sTCP:LISTEN"}));

  fs::remove(dir_ / "calls.txt");
  auto udp = scan_port(53);
  ASSERT_TRUE(udp) << udp.error().to_string();
  ASSERT_TRUE(*udp);
  EXPECT_EQ((*udp)->protocol, Protocol::Udp);
  EXPECT_EQ((*udp)->process.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(calls(), (std::vector<std::string>{"lsof-tcp -nP -iTCP:53 -sTCP:LISTEN", "lsof-udp -nP -iUDP:53"}));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"lsof UDP exited with code 2, output may be incomplete"}));

  auto none = scan_port(7);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(ScannerTest, ExitCodeOneIsQuietOtherCodesWarnAndOutputIsStillUsed) {
  const std::string udp = "H\nx 4194305 u 1u IPv4 0x1 0t0 UDP *:53\n";
  stand_in_lsof("", udp, "exit 1", "exit 2");
  use_only_stand_ins();
  auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
  ASSERT_TRUE(views) << views.error().to_string();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*views)[0].port, 53);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"lsof UDP exited with code 2, output may be incomplete"}));
}

// A run cut short wrote part of its list: taken as the whole, every port it left out would
// count as closed.
TEST_F(ScannerTest, ARunCutShortByItsBoundOrASignalFailsTheScan) {
  const std::string pid = std::to_string(::getpid());
  const std::string part = "H\nx " + pid + " u 1u IPv4 0x1 0t0 TCP *:8080 (LISTEN)\n";
  struct Case {
    const char* name;
    std::string tcp_ending;
    std::string udp_ending;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"TCP run past its bound", "exec /bin/sleep 30", "exit 0",
       "lsof TCP ran past its bound of 200 ms and was killed"},
      {"UDP run past its bound", "exit 0", "exec /bin/sleep 30",
       "lsof UDP ran past its bound of 200 ms and was killed"},
      {"TCP run killed", "kill -9 $$", "exit 0", "lsof TCP was ended by signal 9"},
      {"UDP run terminated", "exit 0", "kill -15 $$", "lsof UDP was ended by signal 15"},
  };
  for (const Case& c : cases) {
    stand_in_lsof(part, "H\n", c.tcp_ending, c.udp_ending);
    use_only_stand_ins();
    auto scanned = Scanner(ScannerSettings{seconds(2), false, std::chrono::milliseconds(200)}).scan();
    ASSERT_FALSE(scanned) << c.name;
    EXPECT_EQ(scanned.error().kind(), Error::Kind::ScanFailed) << c.name;
    EXPECT_NE(scanned.error().to_string().find(c.reason), std::string::npos)
        << c.name << ": " << scanned.error().to_string();
    // A port scan's runs are judged alike; its UDP run starts only without a TCP holder.
    if (c.tcp_ending != "exit 0") {
      auto port = scan_port(8080, std::chrono::milliseconds(200));
      ASSERT_FALSE(port) << c.name;
      // Its runs share the call's bound, so a run's own is what is left of it when it starts.
      const std::string reason = c.reason.substr(0, c.reason.find(" of "));
      EXPECT_NE(port.error().to_string().find(reason), std::string::npos) << c.name << ": " << port.error().to_string();
    }
  }
}

TEST_F(ScannerTest, EntriesAreGroupedByProcessPortAndProtocolInLineOrder) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const std::string self = std::to_string(getpid());
  const std::string other = std::to_string(helper->child.pid());
  const std::string gone = "4194305";  // above any pid_max
  auto line = [](const std::string& pid, const char* type, const char* node, const char* name) {
    return "x " + pid + " u 1u " + type + " 0x1 0t0 " + node + " " + name + "\n";
  };
  stand_in_lsof("H\n" + line(self, "IPv4", "TCP", "127.0.0.1:8080 (LISTEN)") +
                    line(self, "IPv6", "TCP", "[::]:8080 (LISTEN)") +
                    line(self, "IPv4", "TCP", "127.0.0.1:8080 (LISTEN)") +  // repeated socket
                    line(other, "IPv4", "TCP", "127.0.0.1:8080 (LISTEN)") + line(self, "IPv4", "TCP", "*:53 (LISTEN)") +
                    line(gone, "IPv4", "TCP", "*:9 (LISTEN)"),
                "H\n" + line(self, "IPv4", "UDP", "*:53") + line(self, "IPv6", "UDP", "[::1]:53"));
  // ps lists our own process twice (the later figure counts) and not the helper.
  stand_in("ps", "  PID %CPU\n" + self + " 40.0\n" + self + " 12.5\n" + other + " x\n");
  use_only_stand_ins();

  auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
  ASSERT_TRUE(views);
  struct Expected {
    std::uint32_t pid;
    Protocol protocol;
    std::uint16_t port;
    std::vector<std::string> addresses;
  };
  const auto self_pid = static_cast<std::uint32_t>(getpid());
  const auto other_pid = static_cast<std::uint32_t>(helper->child.pid());
  const std::vector<Expected> expected = {
      {self_pid, Protocol::Tcp, 8080, {"127.0.0.1", "::"}}, {other_pid, Protocol::Tcp, 8080, {"127.0.0.1"}},
      {self_pid, Protocol::Tcp, 53, {"0.0.0.0"}},           {4194305, Protocol::Tcp, 9, {"0.0.0.0"}},
      {self_pid, Protocol::Udp, 53, {"0.0.0.0", "::1"}},
  };
  ASSERT_EQ(views->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PortView& v = (*views)[i];
    EXPECT_EQ(v.process.pid, expected[i].pid) << i;
    EXPECT_EQ(v.protocol, expected[i].protocol) << i;
    EXPECT_EQ(v.port, expected[i].port) << i;
    EXPECT_EQ(address_texts(v), expected[i].addresses) << i;
  }
  EXPECT_EQ((*views)[0].cpu_usage, 12.5f);
  EXPECT_EQ((*views)[4].cpu_usage, 12.5f);

  // A process that is gone gets the fallback details.
  const PortView& missing = (*views)[3];
  EXPECT_EQ(missing.process.name, "<pid:4194305>");
  EXPECT_EQ(missing.process.start_time, std::nullopt);
  EXPECT_TRUE(missing.process.cmdline.empty());
  EXPECT_EQ(missing.process.exe_path, std::nullopt);
  EXPECT_EQ(missing.process.process_type, ProcessType::Unknown);
  EXPECT_EQ(missing.memory_bytes, 0u);
  EXPECT_EQ(missing.cpu_usage, 0.0f);

  // Only the lsof runs and one ps run: the tools of one scan, which run at once in any order.
  std::vector<std::string> ran = calls();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran,
            (std::vector<std::string>{"lsof-tcp -nP -iTCP -sTCP:LISTEN", "lsof-udp -nP -iUDP", "ps -eo pid,%cpu"}));
}

// Each tool waits until all three have started before it ends (giving up after 10 s): run one
// after another, each would see only itself and those before it. The result keeps its order.
TEST_F(ScannerTest, TheThreeToolsRunAtTheSameTime) {
  const std::string pid = std::to_string(::getpid());
  const std::string calls_file = (dir_ / "calls.txt").string();
  const auto waits_for_all = [&](const std::string& name) {
    return "i=0; while [ $(/usr/bin/wc -l < '" + calls_file +
           "') -lt 3 ] && [ $i -lt 100 ]; do /bin/sleep 0.1; "
           "i=$((i+1)); done; echo \"" +
           name + " saw $(/usr/bin/wc -l < '" + calls_file + "')\" >> '" + (dir_ / "overlap.txt").string() + "'";
  };
  stand_in_lsof("H\nx " + pid + " u 1u IPv4 0x1 0t0 TCP *:8080 (LISTEN)\n",
                "H\nx " + pid + " u 1u IPv4 0x1 0t0 UDP *:53\n", waits_for_all("tcp"), waits_for_all("udp"));
  stand_in("ps", "PID %CPU\n" + pid + " 1.5\n", waits_for_all("ps"));
  use_only_stand_ins();

  auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
  ASSERT_TRUE(views) << views.error().to_string();
  ASSERT_EQ(views->size(), 2u);
  EXPECT_EQ((*views)[0].protocol, Protocol::Tcp);
  EXPECT_EQ((*views)[1].protocol, Protocol::Udp);
  EXPECT_EQ((*views)[0].cpu_usage, 1.5f);

  std::vector<std::string> seen;
  std::ifstream in(dir_ / "overlap.txt");
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"ps saw 3", "tcp saw 3", "udp saw 3"}));
}

TEST_F(ScannerTest, FailedOrMissingPsLeavesTheProcessTableFigures) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const std::string pid = std::to_string(helper->child.pid());
  stand_in_lsof("H\nx " + pid + " u 1u IPv4 0x1 0t0 TCP *:8080 (LISTEN)\nx 4194305 u 1u IPv4 0x1 0t0 TCP *:9\n", "");
  use_only_stand_ins();

  // The helper has one thread, so its own figure cannot reach the one this ps prints.
  for (const bool ps_present : {true, false}) {
    if (ps_present) {
      stand_in("ps", "PID %CPU\n" + pid + " 777.0\n4194305 55.0\n", "exit 1");
    } else {
      fs::remove(dir_ / "ps");
    }
    auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 2u);
    EXPECT_LE((*views)[0].cpu_usage, 100.0f) << ps_present;
    EXPECT_EQ((*views)[1].cpu_usage, 0.0f) << ps_present;
  }
}

TEST_F(ScannerTest, CacheAnswersWithinItsTimeAndAppliesEachCallsFilter) {
  stand_in_lsof("H\nx 4194305 u 1u IPv4 0x1 0t0 TCP *:80 (LISTEN)\nx 4194305 u 1u IPv4 0x1 0t0 TCP *:443 (LISTEN)\n",
                "");
  stand_in("ps", "PID %CPU\n");
  use_only_stand_ins();
  auto now = std::chrono::steady_clock::time_point(seconds(1000));
  const Scanner scanner(ScannerSettings{seconds(2), true}, [&now] { return now; });
  auto lsof_runs = [this] {
    const auto all = calls();
    return std::count_if(all.begin(), all.end(), [](const std::string& c) { return c.starts_with("lsof"); });
  };

  ASSERT_EQ(scanner.scan()->size(), 2u);
  EXPECT_EQ(lsof_runs(), 2);

  now += seconds(1);
  PortFilter only_443;
  only_443.ports = std::vector<std::uint16_t>{443};
  auto filtered = scanner.scan(only_443);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 1u);
  EXPECT_EQ((*filtered)[0].port, 443);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
  const Scanner copy = scanner;  // copies share the cache
  EXPECT_EQ(copy.scan()->size(), 2u);
  EXPECT_EQ(lsof_runs(), 2);

  now += milliseconds(999);
  ASSERT_TRUE(scanner.scan());
  EXPECT_EQ(lsof_runs(), 2);

  // At exactly the cache time the stored list is too old; the new scan stores a fresh one.
  now += milliseconds(1);
  ASSERT_TRUE(scanner.scan());
  EXPECT_EQ(lsof_runs(), 4);
  ASSERT_TRUE(scanner.scan());
  EXPECT_EQ(lsof_runs(), 4);
}

TEST_F(ScannerTest, ZeroTimeOrCacheOffAlwaysRunsTheTools) {
  stand_in_lsof("H\nx 4194305 u 1u IPv4 0x1 0t0 TCP *:80 (LISTEN)\n", "");
  stand_in("ps", "PID %CPU\n");
  use_only_stand_ins();
  const auto now = std::chrono::steady_clock::time_point(seconds(1000));
  for (const ScannerSettings settings : {ScannerSettings{seconds(0), true}, ScannerSettings{seconds(2), false}}) {
    const Scanner scanner(settings, [now] { return now; });
    fs::remove(dir_ / "calls.txt");
    ASSERT_TRUE(scanner.scan());
    ASSERT_TRUE(scanner.scan());
    EXPECT_EQ(calls().size(), 6u) << settings.cache_ttl.count() << " " << settings.cache_enabled;
  }
}

TEST_F(ScannerTest, FilterCopiesPassingEntriesInOrder) {
  PortView a;
  a.port = 80;
  a.process.name = "nginx";
  PortView b = a;
  b.port = 8080;
  b.process.name = "Node";
  const std::vector<PortView> all = {a, b};
  EXPECT_EQ(Scanner::apply_filter(all, std::nullopt), all);
  PortFilter by_name;
  by_name.process_name = "NODE";
  EXPECT_EQ(Scanner::apply_filter(all, by_name), (std::vector<PortView>{b}));
  PortFilter none;
  none.ports = std::vector<std::uint16_t>{};
  EXPECT_TRUE(Scanner::apply_filter(all, none).empty());
}

// A UDP socket of this process on loopback: bound to a free port, and connected to `peer`
// when one is given (a connect on UDP sends nothing). Its local port, or 0 when the family is
// not available here.
class LoopbackUdp {
 public:
  explicit LoopbackUdp(int family, std::uint16_t peer = 0) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, raw, size) != 0) return;
    if (peer != 0) {
      (family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                         : reinterpret_cast<sockaddr_in6&>(address).sin6_port) = htons(peer);
      if (::connect(fd_, raw, size) != 0) return;
    }
    if (::getsockname(fd_, raw, &size) != 0) return;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  }
  ~LoopbackUdp() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST_F(ScannerTest, RealScanListsBoundUdpSocketsButNotConnectedOnes) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const int family : {AF_INET, AF_INET6}) {
    const LoopbackUdp bound(family);
    if (family == AF_INET6 && bound.port() == 0) continue;  // no IPv6 loopback on this machine
    ASSERT_NE(bound.port(), 0) << family;
    const LoopbackUdp connected(family, bound.port());
    ASSERT_NE(connected.port(), 0) << family;

    auto views = Scanner(ScannerSettings{seconds(2), false}).scan();
    ASSERT_TRUE(views) << views.error().to_string();
    auto listed = [&](std::uint16_t port) {
      return std::any_of(views->begin(), views->end(), [&](const PortView& v) {
        return v.process.pid == self && v.protocol == Protocol::Udp && v.port == port;
      });
    };
    EXPECT_TRUE(listed(bound.port())) << family;
    EXPECT_FALSE(listed(connected.port())) << family;
  }
}

// A socket on 127.0.0.1:`port` (0: any free one), listening when it is TCP unless `listening` is
// false, and connected to 127.0.0.1:`peer` when that is given. -1 when it cannot be made.
int loopback_socket(int type, std::uint16_t port, std::uint16_t peer = 0, bool listening = true) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const bool made =
      fd >= 0 && ::bind(fd, raw, sizeof address) == 0 && (type != SOCK_STREAM || !listening || ::listen(fd, 4) == 0);
  if (made && peer != 0) address.sin_port = htons(peer);
  if (!made || (peer != 0 && ::connect(fd, raw, sizeof address) != 0)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Another process holding `fd` as its standard output (a real holder of that socket, which
// this process can then close).
std::optional<subprocess::Child> holder_of(int fd) {
  subprocess::Options options;
  options.stdout_fd = fd;
  auto child = subprocess::Child::spawn("sleep", {"30"}, options);
  return child ? std::optional(std::move(*child)) : std::nullopt;
}

// A socket on a free port of 127.0.0.1 that only another process holds; no holder when it
// cannot be made.
struct HeldElsewhere {
  std::uint16_t port = 0;
  std::optional<subprocess::Child> holder;
};
HeldElsewhere held_elsewhere(int type) {
  HeldElsewhere held;
  const int fd = loopback_socket(type, 0);
  if (fd < 0) return held;
  held.port = local_port(fd);
  if (held.port != 0) held.holder = holder_of(fd);
  ::close(fd);
  return held;
}

// What both roads must agree on; the figures of two reads of a process may differ.
std::optional<PortView> without_figures(std::optional<PortView> view) {
  if (view) view->cpu_usage = 0.0f, view->memory_bytes = 0;
  return view;
}

std::optional<PortView> first_on_port(const std::vector<PortView>& views, std::uint16_t port) {
  for (const PortView& view : views) {
    if (view.port == port) return view;
  }
  return std::nullopt;
}

// The port scan must take the very entry that a full scan lists first on the port, also where
// lsof's selection of one port lists more than that entry.
TEST_F(ScannerTest, PortScanTakesTheEntryAFullScanListsFirst) {
  // One listener held by this process and another: two holders of one TCP port.
  const int shared = loopback_socket(SOCK_STREAM, 0);
  ASSERT_GE(shared, 0);
  auto sharer = holder_of(shared);
  ASSERT_TRUE(sharer);
  // TCP in another process and UDP on the same port here: TCP comes first whatever the pids.
  const HeldElsewhere tcp = held_elsewhere(SOCK_STREAM);
  ASSERT_TRUE(tcp.holder);
  const int udp_beside = loopback_socket(SOCK_DGRAM, tcp.port);
  ASSERT_GE(udp_beside, 0);
  // UDP in another process, and a client here sending to it: lsof selects the client's socket
  // by its peer's port, but it holds another port. The port number is kept from TCP here (bound,
  // not listening), since another program's TCP listener on it would come first.
  HeldElsewhere udp;
  int tcp_kept_off = -1;
  for (int attempt = 0; attempt < 50 && tcp_kept_off < 0; ++attempt) {
    udp = held_elsewhere(SOCK_DGRAM);
    ASSERT_TRUE(udp.holder);
    tcp_kept_off = loopback_socket(SOCK_STREAM, udp.port, 0, false);
  }
  ASSERT_GE(tcp_kept_off, 0);
  const int client = loopback_socket(SOCK_DGRAM, 0, udp.port);
  ASSERT_GE(client, 0);
  // Freed again: nobody holds it.
  const int freed = loopback_socket(SOCK_STREAM, 0);
  ASSERT_GE(freed, 0);
  const std::uint16_t free_port = local_port(freed);
  ::close(freed);

  struct Case {
    const char* what;
    std::uint16_t port;
    std::optional<std::pair<std::uint32_t, Protocol>> holder;  // when the pids do not decide
  };
  const std::vector<Case> cases = {
      {"shared listener", local_port(shared), std::nullopt},
      {"TCP before UDP", tcp.port, std::pair{static_cast<std::uint32_t>(tcp.holder->pid()), Protocol::Tcp}},
      {"UDP behind a client", udp.port, std::pair{static_cast<std::uint32_t>(udp.holder->pid()), Protocol::Udp}},
      {"nobody", free_port, std::nullopt},
  };
  auto full = Scanner(ScannerSettings{seconds(2), false}).scan();
  ASSERT_TRUE(full) << full.error().to_string();
  for (const Case& c : cases) {
    auto found = scan_port(c.port);
    ASSERT_TRUE(found) << found.error().to_string();
    const std::optional<PortView> expected = first_on_port(*full, c.port);
    EXPECT_EQ(without_figures(*found), without_figures(expected)) << c.what;
    if (c.holder) {
      ASSERT_TRUE(*found) << c.what;
      EXPECT_EQ(std::pair((*found)->process.pid, (*found)->protocol), *c.holder) << c.what;
    }
  }
  EXPECT_TRUE(first_on_port(*full, local_port(shared))) << "the shared listener is listed";
  for (const int fd : {shared, udp_beside, client, tcp_kept_off}) ::close(fd);
}

}  // namespace
}  // namespace tarnwick::core
