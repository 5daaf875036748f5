// Whether the rows of a tick that reuses the last full scan name the processes that hold the
// ports: real processes that fork, exec and pass a listener over a Unix socket, the scan of this
// test's own and the real service's list and kill.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/ports/scan_gate.h"
#include "core/system/proc_table.h"
#include "core/system/socket_inodes.h"
#include "service_fixture.h"
#include "testing/sockets.h"
#include "testing/stand_in.h"

namespace tarnwick::service_test {
namespace {

enum class Move {
  HandOver,         // the holder forks a child that keeps the listener and closes its own copy
  ForkAndKeep,      // the holder forks a child, both keep it
  Exec,             // the holder runs another program on the same socket
  PassAndClose,     // the holder passes it over a Unix socket to another process and closes its copy
  PassAndKeep,      // the same, both keep it
  CloseBesideChild  // holder and child both listed; the holder closes its copy
};

struct Case {
  const char* name;
  Move move;
};

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

// A listener on 127.0.0.1 held by a child of the test (the holder), with a second child (the
// receiver) that takes what the holder passes it over a Unix socket. The holder makes its move
// on `go` and writes the pid of the child it forked (0 for none) once made.
class Family {
 public:
  explicit Family(Move move) : move_(move) {
    listener_ = testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    port_ = testing::bound_port(listener_);
    inode_ = testing::inode_of(listener_);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(go_, O_CLOEXEC) != 0 ||
        ::pipe2(told_, O_CLOEXEC) != 0) {
      return;
    }
    receiver_ = ::fork();
    if (receiver_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(listener_);
      if (testing::receive_descriptor(pair[1]) < 0) ::_exit(1);
      sleep_forever();
    }
    holder_ = ::fork();
    if (holder_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pid_t child = 0;
      if (move == Move::CloseBesideChild) {
        child = fork_keeper();
        if (::write(told_[1], &child, sizeof child) != sizeof child) ::_exit(1);
        child = 0;
      }
      char byte = 0;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(1);
      switch (move) {
        case Move::HandOver:
          child = fork_keeper();
          ::close(listener_);
          break;
        case Move::ForkAndKeep:
          child = fork_keeper();
          break;
        case Move::Exec:
          break;
        case Move::PassAndClose:
          if (!testing::send_descriptor(pair[0], listener_)) ::_exit(1);
          ::close(listener_);
          break;
        case Move::PassAndKeep:
          if (!testing::send_descriptor(pair[0], listener_)) ::_exit(1);
          break;
        case Move::CloseBesideChild:
          ::close(listener_);
          break;
      }
      if (::write(told_[1], &child, sizeof child) != sizeof child) ::_exit(1);
      if (move == Move::Exec) {
        ::fcntl(listener_, F_SETFD, 0);
        ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
        ::_exit(1);
      }
      sleep_forever();
    }
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(listener_);
    if (move == Move::CloseBesideChild) child_ = wait_for_child_pid();
  }

  ~Family() {
    for (const pid_t pid : {holder_, receiver_, child_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const int fd : {go_[0], go_[1], told_[0], told_[1]}) ::close(fd);
  }
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // Makes the move and waits until it is complete.
  void move() {
    ASSERT_EQ(::write(go_[1], "g", 1), 1);
    const pid_t child = wait_for_child_pid();
    if (child > 0) child_ = child;
    if (move_ == Move::Exec) {
      ASSERT_TRUE(eventually([&] { return testing::read_file(proc(holder_) + "/comm") == "sleep\n"; }));
    }
    if (move_ == Move::PassAndClose || move_ == Move::PassAndKeep) {
      ASSERT_TRUE(eventually([&] { return holds(receiver_); }));
    }
  }

  std::uint16_t port() const { return port_; }
  std::uint32_t holder() const { return static_cast<std::uint32_t>(holder_); }

  // The processes that hold the listener now.
  std::set<std::uint32_t> holders() const {
    std::set<std::uint32_t> found;
    for (const pid_t pid : {holder_, receiver_, child_}) {
      if (pid > 0 && holds(pid)) found.insert(static_cast<std::uint32_t>(pid));
    }
    return found;
  }
  // Those of the family that hold nothing.
  std::set<std::uint32_t> others() const {
    std::set<std::uint32_t> found;
    for (const pid_t pid : {holder_, receiver_, child_}) {
      if (pid > 0 && !holds(pid)) found.insert(static_cast<std::uint32_t>(pid));
    }
    return found;
  }
  static bool alive(std::uint32_t pid) {
    const auto status = core::read_process_status(pid);
    return status && !core::is_ended_state(status->state);
  }

 private:
  static std::string proc(pid_t pid) { return "/proc/" + std::to_string(pid); }

  bool holds(pid_t pid) const {
    const auto inodes = core::socket_inodes(static_cast<std::uint32_t>(pid));
    return inodes && std::binary_search(inodes->begin(), inodes->end(), inode_);
  }

  // In the holder: a child that keeps the listener, dying with the holder.
  pid_t fork_keeper() {
    const pid_t child = ::fork();
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      sleep_forever();
    }
    return child;
  }

  pid_t wait_for_child_pid() {
    pid_t child = -1;
    if (::read(told_[0], &child, sizeof child) != sizeof child) return -1;
    return child;
  }

  Move move_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::uint64_t inode_ = 0;
  int go_[2] = {-1, -1};
  int told_[2] = {-1, -1};
  pid_t holder_ = -1;
  pid_t receiver_ = -1;
  pid_t child_ = -1;
};

// The pids and names of the rows on `port`.
std::set<std::pair<std::uint32_t, std::string>> rows_on(const std::vector<core::PortView>& rows, std::uint16_t port) {
  std::set<std::pair<std::uint32_t, std::string>> found;
  for (const core::PortView& row : rows) {
    if (row.port == port && row.protocol == core::Protocol::Tcp) found.emplace(row.process.pid, row.process.name);
  }
  return found;
}

std::set<std::uint32_t> pids_on(const json& ports, std::uint16_t port) {
  std::set<std::uint32_t> pids;
  for (const json& entry : ports) {
    if (entry["port"] == port && entry["protocol"] == "tcp")
      pids.insert(static_cast<std::uint32_t>(entry["process"]["pid"].get<std::int64_t>()));
  }
  return pids;
}

class ScanTruthTest : public TarnwickdTest {
 protected:
  void SetUp() override {
    own_network();
    // Grandchildren that lose their parent are left to this test, which reaps them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
};

const std::vector<Case> kCases{
    {"fork and hand over", Move::HandOver},
    {"fork and keep", Move::ForkAndKeep},
    {"exec", Move::Exec},
    {"pass over a Unix socket and close", Move::PassAndClose},
    {"pass over a Unix socket and keep", Move::PassAndKeep},
    {"close beside a child that keeps it", Move::CloseBesideChild},
};

TEST_F(ScanTruthTest, TheNextTickAfterAMoveGivesAFullScansRows) {
  for (const Case& c : kCases) {
    Family family(c.move);
    core::GatedScanner gate{core::Scanner(core::ScannerSettings{2s, false})};
    auto before = gate.scan(true);
    ASSERT_TRUE(before) << c.name;
    family.move();
    auto next = gate.scan(true);
    auto full = core::Scanner(core::ScannerSettings{2s, false}).scan();
    ASSERT_TRUE(next && full) << c.name;
    if (c.move == Move::PassAndKeep) {
      // The receiver is outside the holder's family: it shows at the next full scan, and the
      // rows meanwhile name the sender, which still holds the listener.
      std::set<std::uint32_t> listed;
      for (const auto& [pid, name] : rows_on(*next, family.port())) listed.insert(pid);
      EXPECT_EQ(listed, std::set<std::uint32_t>{family.holder()}) << c.name;
    } else {
      EXPECT_EQ(rows_on(*next, family.port()), rows_on(*full, family.port())) << c.name;
    }
  }
}

TEST_F(ScanTruthTest, TheServiceListsAndKillsTheRealHolder) {
  Child service = start();
  Connection client(socket());
  ASSERT_TRUE(client.connected());
  for (const Case& c : kCases) {
    Family family(c.move);
    const auto listed = [&] { return pids_on(client.call(request("list"))["result"]["ports"], family.port()); };
    ASSERT_TRUE(eventually([&] { return !listed().empty(); })) << c.name << "\n" << log_text();
    family.move();
    const std::set<std::uint32_t> holders = family.holders();
    const std::set<std::uint32_t> others = family.others();
    const std::set<std::uint32_t> expected =
        c.move == Move::PassAndKeep ? std::set<std::uint32_t>{family.holder()} : holders;
    EXPECT_TRUE(eventually([&] { return listed() == expected; })) << c.name;

    const json killed = client.call(request("kill", json{{"port", family.port()}}));
    ASSERT_TRUE(killed.contains("result")) << c.name << ": " << killed.dump();
    EXPECT_TRUE(holders.contains(static_cast<std::uint32_t>(killed["result"]["pid"].get<std::int64_t>())))
        << c.name << ": " << killed.dump();
    for (const std::uint32_t other : others) EXPECT_TRUE(family.alive(other)) << c.name << ": " << other;
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

// An lsof run that its bound or a signal cut short wrote part of the list: the service keeps
// the rows it had, and tells nobody that the ports it left out closed.
TEST_F(ScanTruthTest, ACutShortLsofKeepsTheServicesRowsAndSendsNoPortClosed) {
  const char* path = std::getenv("PATH");
  const std::string system_path = path != nullptr ? path : "/usr/bin:/bin";
  testing::StandInTools tools(home_);
  const std::string flag = (home_.root() / "cut-short").string();
  tools.add("lsof", "if [ -e '" + flag + "' ]; then\n  echo run >> '" + tools.calls_file("lsof").string() +
                        "'\n  echo 'COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME'\n  kill -9 $$\nfi\nPATH='" +
                        system_path + "' exec lsof \"$@\"");
  // A failed scan waits 100 times the CPU it spent before it runs again: a ps of its own costs
  // next to nothing, whatever else the machine runs, so that the failures follow one another.
  tools.add("ps", "echo 'PID %CPU'");
  auto listener = open_port();
  ASSERT_TRUE(listener);
  // With the cache off every refresh runs the tools; otherwise the tables and /proc serve.
  write_settings("cache_enabled = false\n");
  Child service = start();
  Connection client(socket());
  ASSERT_EQ(client.call(request("subscribe", json{{"events", {"port_closed"}}}))["result"], json({{"success", true}}));
  ASSERT_TRUE(lists_port(client.call(request("list"))["result"]["ports"], listener->port));

  std::ofstream(flag) << "signal";
  auto another = open_port();
  ASSERT_TRUE(another);
  ASSERT_TRUE(eventually([&] { return lines_of(read_file(tools.calls_file("lsof"))).size() >= 6; })) << log_text();
  const json listed = client.call(request("list"));
  EXPECT_TRUE(lists_port(listed["result"]["ports"], listener->port)) << listed.dump();
  for (const json& notice : client.notifications()) {
    EXPECT_NE(notice.value("method", ""), "port_closed") << notice.dump();
  }
  const std::string failed = "Scan failed, the last rows stand until a scan succeeds: ";
  const std::string log = log_text();
  EXPECT_NE(log.find(failed), std::string::npos) << log;
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << log;

  std::filesystem::remove(flag);
  EXPECT_TRUE(eventually([&] { return lists_port(client.call(request("list"))["result"]["ports"], another->port); }));
  EXPECT_TRUE(log_has("Scans succeed again"));
  for (const json& notice : client.notifications()) {
    EXPECT_NE(notice.value("method", ""), "port_closed") << notice.dump();
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

}  // namespace
}  // namespace tarnwick::service_test
