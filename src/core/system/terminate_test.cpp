#include "core/system/terminate.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace tarnwick::core {
namespace {

TEST(ProcessManagerTest, SystemProcessIdsAreRefusedWithoutASignal) {
  // Were a signal sent to 0, it would reach this test's own process group.
  for (const std::uint32_t pid : {0u, 1u}) {
    for (const bool force : {false, true}) {
      auto sent = ProcessManager::terminate_and_wait(pid, force, 100);
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind(), Error::Kind::PermissionDenied);
      EXPECT_EQ(sent.error().to_string(), "permission denied: cannot terminate system process");
    }
  }
  EXPECT_EQ(kill(1, 0), 0);
}

TEST(ProcessManagerTest, IdsBeyondThePositiveRangeAreNeverSignalled) {
  // As negative pids these would address a process group (-2) or every process (-1).
  for (const std::uint32_t pid : {2'147'483'648u, 4'294'967'294u, 4'294'967'295u}) {
    auto sent = ProcessManager::terminate(pid);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), Error::Kind::ProcessNotFound);
    EXPECT_EQ(sent.error().to_string(), "process not found: pid " + std::to_string(pid));
    EXPECT_TRUE(ProcessManager::wait_for_exit(pid, 1000));
  }
  EXPECT_EQ(ProcessManager::terminate_and_wait(4'294'967'295u, true, 1000).value_or(false), true);
}

TEST(ProcessManagerTest, MissingProcessIsNotFoundAndCountsAsGone) {
  const std::uint32_t pid = 4'194'305;  // above any pid_max
  auto sent = ProcessManager::terminate(pid);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "process not found: pid 4194305");
  auto waited = ProcessManager::terminate_and_wait(pid, false, 5000);
  ASSERT_TRUE(waited);
  EXPECT_TRUE(*waited);
  // A limit of 0 is tested before any probe.
  EXPECT_FALSE(ProcessManager::wait_for_exit(pid, 0));
}

TEST(ProcessManagerTest, ChildIgnoringSigtermOutlivesTheWaitUntilKilledByForce) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());

  auto graceful = ProcessManager::terminate_and_wait(pid, false, 300);
  ASSERT_TRUE(graceful) << graceful.error().to_string();
  EXPECT_FALSE(*graceful);
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0);

  // The child stays unreaped (a zombie) after SIGKILL: that must count as gone.
  auto forced = ProcessManager::terminate_and_wait(pid, true, 5000);
  ASSERT_TRUE(forced) << forced.error().to_string();
  EXPECT_TRUE(*forced);
  EXPECT_EQ(helper->child.wait().status.signal, SIGKILL);
}

TEST(ProcessManagerTest, GracefulTerminationEndsAnOrdinaryChild) {
  auto child = subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  auto waited = ProcessManager::terminate_and_wait(static_cast<std::uint32_t>(child->pid()), false, 5000);
  ASSERT_TRUE(waited);
  EXPECT_TRUE(*waited);
  EXPECT_EQ(child->wait().status.signal, SIGTERM);
}

}  // namespace
}  // namespace tarnwick::core
