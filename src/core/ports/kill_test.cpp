#include "core/ports/kill.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "core/ports/scanner.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/processes.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::port_view;

constexpr std::uint32_t kNobodysPid = 4194305;  // above Linux's pid limit

PortView seen(std::uint16_t port, std::uint32_t pid, std::string name, std::uint64_t start_time,
              Protocol protocol = Protocol::Tcp) {
  PortView view = port_view(port, pid, std::move(name), protocol);
  view.process.start_time = start_time;
  return view;
}

TEST(KillTargetTest, TheFirstEntryOfThePortOrOfTheProcessDecides) {
  const std::vector<PortView> ports{seen(9000, 5, "init", 1), seen(7000, 42, "node", 100, Protocol::Udp),
                                    seen(7000, 43, "deno", 200), seen(8000, 42, "node", 100)};
  EXPECT_EQ(port_holder(ports, 7000), (KillTarget{{42, 100}, 7000, "node"}));
  EXPECT_EQ(port_holder(ports, 8000), (KillTarget{{42, 100}, 8000, "node"}));
  EXPECT_EQ(port_holder(ports, 7001), std::nullopt);
  EXPECT_EQ(port_holder({}, 7000), std::nullopt);

  EXPECT_EQ(process_by_id(ports, 42), (KillTarget{{42, 100}, 7000, "node"}));
  EXPECT_EQ(process_by_id(ports, 43), (KillTarget{{43, 200}, 7000, "deno"}));
  // Holding no port: no port, no name, and no start time when no such process runs.
  EXPECT_EQ(process_by_id(ports, kNobodysPid), (KillTarget{{kNobodysPid, std::nullopt}, 0, std::nullopt}));
}

TEST(KillTargetTest, AProcessHoldingNoPortIsTakenAsItRunsNow) {
  auto child = subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  const KillTarget target = process_by_id({seen(7000, pid + 1, "other", 1)}, pid);
  EXPECT_EQ(target, (KillTarget{tarnwick::testing::identity_of(child->pid()), 0, std::nullopt}));
  ASSERT_TRUE(target.identity.start_time);
  ASSERT_TRUE(end_process(target, false));
  EXPECT_EQ(child->wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGTERM);
}

// A listener, a process that holds nothing, and rows about them as a scan saw them.
class PortHolderNow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(holder_);
    ASSERT_TRUE(idle_);
    port_ = static_cast<std::uint16_t>(std::stoi(holder_->first_line));
  }

  PortView row_of(pid_t pid, std::uint16_t port) const {
    const ProcessIdentity identity = tarnwick::testing::identity_of(pid);
    return seen(port, identity.pid, "seen", identity.start_time.value_or(0));
  }
  // The name a scan gives the holder: its process name.
  std::string holder_target_name() const {
    const std::uint32_t pid[] = {static_cast<std::uint32_t>(holder_->child.pid())};
    const ProcTable table = ProcTable::read(pid);
    const ProcessRecord* record = table.find(pid[0]);
    return record != nullptr ? record->name : "";
  }
  KillTarget holder_target() const {
    return KillTarget{tarnwick::testing::identity_of(holder_->child.pid()), port_, "seen"};
  }

  std::optional<tarnwick::testing::HelperChild> holder_ = tarnwick::testing::start_helper("listen-tcp");
  Result<subprocess::Child> idle_ = subprocess::Child::spawn("sleep", {"30"});
  std::uint16_t port_ = 0;
};

TEST_F(PortHolderNow, TheRowsHolderServesWhileItHoldsThePortElseTheHolderOfNowIsLookedUp) {
  const pid_t idle = idle_->pid();
  PortView ended = row_of(idle, port_);
  *ended.process.start_time -= 1;  // an earlier process under the id
  const struct {
    const char* what;
    std::vector<PortView> rows;
  } cases[] = {
      {"a row of a process that holds nothing", {row_of(idle, port_), row_of(holder_->child.pid(), port_)}},
      {"a row of a process that has ended", {ended}},
  };
  for (const auto& [what, rows] : cases) {
    const auto found = current_port_holder(rows, port_);
    ASSERT_TRUE(found) << what << ": " << found.error().to_string();
    ASSERT_TRUE(*found) << what;
    EXPECT_EQ((*found)->identity, holder_target().identity) << what;
    EXPECT_EQ((*found)->port, port_) << what;
  }

  // The rows' holder holds the port: taken as the rows name it, without running lsof.
  tarnwick::testing::TempHome home;
  home.set("PATH", home.root());
  const auto taken = current_port_holder({row_of(holder_->child.pid(), port_)}, port_);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_EQ(*taken, holder_target());
  // Without it, the holder of now is found among the processes' descriptors, lsof or not.
  const auto looked_up = current_port_holder({row_of(idle, port_)}, port_);
  ASSERT_TRUE(looked_up) << looked_up.error().to_string();
  ASSERT_TRUE(*looked_up);
  EXPECT_EQ((*looked_up)->identity, holder_target().identity);
  EXPECT_EQ((*looked_up)->name, holder_target_name());
  // A port the rows do not list has no holder, served or not: it is not looked up.
  const auto unlisted = current_port_holder({row_of(holder_->child.pid(), port_ + 1)}, port_);
  ASSERT_TRUE(unlisted) << unlisted.error().to_string();
  EXPECT_EQ(*unlisted, std::nullopt);
  EXPECT_TRUE(tarnwick::testing::is_running(idle));
}

TEST_F(PortHolderNow, OfAPortNobodyServesOnlyAListedHolderThatHasEndedIsTheTarget) {
  const pid_t idle = idle_->pid();
  const PortView listener = row_of(holder_->child.pid(), port_);
  PortView earlier = row_of(idle, port_);
  *earlier.process.start_time -= 1;  // an earlier process under the id of one that runs
  ASSERT_TRUE(holder_->child.signal(SIGKILL));
  holder_->child.wait();
  const struct {
    const char* what;
    PortView row;
    bool is_target;
  } cases[] = {
      {"the listener, ended since", listener, true},
      {"a process that has ended, its id taken", earlier, true},
      {"a process that runs holding nothing", row_of(idle, port_), false},
  };
  // Answered from the kernel's sockets alone: lsof is not run.
  tarnwick::testing::TempHome home;
  home.set("PATH", home.root());
  for (const auto& [what, row, is_target] : cases) {
    const auto found = current_port_holder({row}, port_);
    ASSERT_TRUE(found) << what << ": " << found.error().to_string();
    if (!is_target) {
      EXPECT_EQ(*found, std::nullopt) << what;
      continue;
    }
    const KillTarget listed{{row.process.pid, row.process.start_time}, port_, "seen"};
    ASSERT_EQ(*found, listed) << what;
    // Ending it finds it gone, and the process that has its id now is left alone.
    const auto ended = end_process(**found, true);
    ASSERT_TRUE(ended) << what << ": " << ended.error().to_string();
    EXPECT_TRUE(ended->exited) << what;
  }
  EXPECT_TRUE(tarnwick::testing::is_running(idle));
}

TEST_F(PortHolderNow, HoldingAPortIsTheKernelsViewOfTheProcessOfThatIdentity) {
  const ProcessIdentity holder = holder_target().identity;
  ProcessIdentity earlier = holder;
  *earlier.start_time -= 1;
  const struct {
    const char* what;
    ProcessIdentity identity;
    std::uint16_t port;
    PortHolding expected;
  } cases[] = {
      {"the listener", holder, port_, PortHolding::Holds},
      {"the listener on another port", holder, static_cast<std::uint16_t>(port_ + 1), PortHolding::HoldsNone},
      {"a process holding nothing", tarnwick::testing::identity_of(idle_->pid()), port_, PortHolding::HoldsNone},
      {"an earlier process under the listener's id", earlier, port_, PortHolding::Ended},
      {"no process", {kNobodysPid, 1}, port_, PortHolding::Ended},
  };
  for (const auto& [what, identity, port, expected] : cases) {
    const auto holding = port_holding(identity, port);
    ASSERT_TRUE(holding) << what << ": " << holding.error().to_string();
    EXPECT_EQ(*holding, expected) << what;
  }
}

TEST(EndProcessTest, ForceSelectsTheSignalAndAStaleTargetIsGoneUnsignalled) {
  for (const auto& [force, expected] : {std::pair{false, SIGTERM}, std::pair{true, SIGKILL}}) {
    auto child = subprocess::Child::spawn("sleep", {"30"});
    ASSERT_TRUE(child);
    const ProcessIdentity identity = tarnwick::testing::identity_of(child->pid());
    ASSERT_TRUE(identity.start_time);
    const KillTarget target{identity, 7000, "sleep"};

    // Seen before the process that now has the id started: counts as ended, nothing is sent.
    const KillTarget stale{{identity.pid, *identity.start_time - 1}, 7000, "sleep"};
    const auto gone = end_process(stale, force);
    ASSERT_TRUE(gone) << gone.error().to_string();
    EXPECT_TRUE(gone->exited);
    EXPECT_TRUE(tarnwick::testing::is_running(child->pid()));

    const auto ended = end_process(target, force);
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(child->wait(testing::patient(std::chrono::seconds(5))).status.signal, expected) << "force " << force;
  }
  // Refused before any signal.
  const auto refused = end_process(KillTarget{{1, std::nullopt}, 0, std::nullopt}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "permission denied: cannot terminate system process");
}

// A port that the rows do not show is looked up from the kernel's sockets of that port and the
// processes' descriptors, and names the holder that lsof's scan of the port names.
TEST(FindPortHolderTest, NamesWhomLsofNamesWithoutRunningIt) {
  auto named = tarnwick::testing::start_helper("listen-tcp", "my  server x");
  auto everywhere = tarnwick::testing::start_helper("listen");
  ASSERT_TRUE(named);
  ASSERT_TRUE(everywhere);
  const auto named_port = static_cast<std::uint16_t>(std::stoi(named->first_line));
  const auto everywhere_port = static_cast<std::uint16_t>(std::stoi(everywhere->first_line));
  // A port that a listener let go, which nothing serves now.
  const int closed = tarnwick::testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(closed, 0);
  const std::uint16_t closed_port = tarnwick::testing::bound_port(closed);
  ::close(closed);
  std::vector<std::pair<std::uint16_t, std::optional<KillTarget>>> by_lsof;
  for (const std::uint16_t port : {named_port, everywhere_port, closed_port}) {
    auto scanned = scan_port(port);
    ASSERT_TRUE(scanned) << scanned.error().to_string();
    std::optional<KillTarget> target;
    if (*scanned) {
      target = KillTarget{{(*scanned)->process.pid, (*scanned)->process.start_time}, port, (*scanned)->process.name};
    }
    by_lsof.emplace_back(port, target);
  }
  ASSERT_TRUE(by_lsof[0].second && by_lsof[1].second);
  EXPECT_FALSE(by_lsof[2].second);

  tarnwick::testing::TempHome home;
  home.set("PATH", home.root());
  for (const auto& [port, expected] : by_lsof) {
    const auto found = find_port_holder(port);
    ASSERT_TRUE(found) << port << ": " << found.error().to_string();
    EXPECT_EQ(*found, expected) << port;
  }
}

}  // namespace
}  // namespace tarnwick::core
