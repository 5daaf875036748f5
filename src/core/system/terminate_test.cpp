#include "core/system/terminate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "testing/child.h"
#include "testing/patience.h"
#include "testing/processes.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;
using testing::identity_of;
using testing::is_running;

constexpr TerminationOutcome kGone{true, false};
constexpr TerminationOutcome kGoneByForce{true, true};
constexpr TerminationOutcome kStillRunning{false, false};

const TerminationPolicy kPolicies[] = {TerminationPolicy::graceful(100ms), TerminationPolicy::force(100ms),
                                       TerminationPolicy::escalating(100ms, 100ms)};

TEST(ProcessManagerTest, SystemProcessIdsAreRefusedWithoutASignal) {
  // Were a signal sent to 0, it would reach this test's own process group.
  for (const std::uint32_t pid : {0u, 1u}) {
    for (const TerminationPolicy& policy : kPolicies) {
      auto sent = ProcessManager::terminate_and_wait(ProcessIdentity{pid, 1}, policy);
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
    for (const TerminationPolicy& policy : kPolicies) {
      auto ended = ProcessManager::terminate_and_wait(ProcessIdentity{pid, 1}, policy);
      ASSERT_TRUE(ended) << ended.error().to_string();
      EXPECT_EQ(*ended, kGone) << pid;
    }
  }
}

TEST(ProcessManagerTest, MissingProcessCountsAsGone) {
  const std::uint32_t pid = 4'194'305;  // above any pid_max
  for (const TerminationPolicy& policy : kPolicies) {
    auto ended = ProcessManager::terminate_and_wait(ProcessIdentity{pid, 1}, policy);
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(*ended, kGone);
  }
}

TEST(ProcessManagerTest, ChildIgnoringSigtermOutlivesTheWaitUntilKilledByForce) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const ProcessIdentity identity = identity_of(helper->child.pid());

  auto graceful = ProcessManager::terminate_and_wait(identity, TerminationPolicy::graceful(300ms));
  ASSERT_TRUE(graceful) << graceful.error().to_string();
  EXPECT_EQ(*graceful, kStillRunning);
  EXPECT_TRUE(is_running(helper->child.pid()));

  // The child stays unreaped (a zombie) after SIGKILL: that must count as gone.
  auto forced = ProcessManager::terminate_and_wait(identity, TerminationPolicy::force(testing::patient(5000ms)));
  ASSERT_TRUE(forced) << forced.error().to_string();
  EXPECT_EQ(*forced, kGoneByForce);
  EXPECT_EQ(helper->child.wait().status.signal, SIGKILL);
}

TEST(ProcessManagerTest, EachPolicyEndsARealChildWithItsSignals) {
  struct Case {
    const char* role;
    TerminationPolicy policy;
    TerminationOutcome outcome;
    int signal;  // the one that ended the child
  };
  const Case cases[] = {
      {"listen", TerminationPolicy::graceful(testing::patient(5000ms)), kGone, SIGTERM},
      {"listen", TerminationPolicy::force(testing::patient(5000ms)), kGoneByForce, SIGKILL},
      // Ended by the graceful step, so the forced one never comes.
      {"listen", TerminationPolicy::escalating(testing::patient(5000ms), testing::patient(5000ms)), kGone, SIGTERM},
      {"ignore-term", TerminationPolicy::escalating(300ms, testing::patient(5000ms)), kGoneByForce, SIGKILL},
      // A zero wait does not look, however fast the child ends.
      {"listen", TerminationPolicy::graceful(0ms), kStillRunning, SIGTERM},
  };
  for (const Case& c : cases) {
    auto helper = testing::start_helper(c.role);
    ASSERT_TRUE(helper);
    auto ended = ProcessManager::terminate_and_wait(identity_of(helper->child.pid()), c.policy);
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(*ended, c.outcome) << c.role << " " << c.policy.graceful_wait().has_value();
    EXPECT_EQ(helper->child.wait(testing::patient(5000ms)).status.signal, c.signal) << c.role;
  }
}

TEST(ProcessManagerTest, StaleIdentityIsGoneAndItsIdsHolderIsNeverSignalled) {
  auto helper = testing::start_helper("listen");
  ASSERT_TRUE(helper);
  const pid_t pid = helper->child.pid();
  const ProcessIdentity real = identity_of(pid);
  ASSERT_TRUE(real.start_time);

  // The id as an earlier process had it, and as a scan that did not find the process saw it.
  for (const ProcessIdentity& stale :
       {ProcessIdentity{real.pid, *real.start_time - 1}, ProcessIdentity{real.pid, {}}}) {
    for (const TerminationPolicy& policy : kPolicies) {
      auto ended = ProcessManager::terminate_and_wait(stale, policy);
      ASSERT_TRUE(ended) << ended.error().to_string();
      EXPECT_EQ(*ended, kGone);
    }
  }
  EXPECT_TRUE(is_running(pid));
  // Nothing reached it: the first signal it gets is the one sent now.
  ASSERT_TRUE(helper->child.signal(SIGUSR1));
  EXPECT_EQ(helper->child.wait(testing::patient(5000ms)).status.signal, SIGUSR1);
}

TEST(ProcessManagerTest, GracefulTerminationEndsAnOrdinaryChild) {
  auto child = subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  auto ended = ProcessManager::terminate_and_wait(identity_of(child->pid()),
                                                  TerminationPolicy::graceful(testing::patient(5000ms)));
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, kGone);
  EXPECT_EQ(child->wait().status.signal, SIGTERM);
}

}  // namespace
}  // namespace tarnwick::core
