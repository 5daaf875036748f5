#include "core/ports/kill.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/system/subprocess.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/processes.h"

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

}  // namespace
}  // namespace tarnwick::core
