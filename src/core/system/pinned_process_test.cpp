/*
 * Checks against real child processes that a pin made from a pid and a start time reaches that one
 * process, that signals sent through it arrive, and that its end is noticed whether or not it has
 * been reaped. The loops over kMethods expect the same answers from both pin methods, so a
 * difference between them shows up as a failure. Where a pin is meant to succeed, the process is
 * pinned while it lives and only then signalled, killed or reaped.
 */
#include "core/system/pinned_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/patience.h"
#include "testing/processes.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;
using testing::identity_of;
using testing::is_running;

// Each loop over this list starts from a fresh pin, so no method can lean on what the one before
// it left behind.
constexpr PinMethod kMethods[] = {PinMethod::Pidfd, PinMethod::Kill};

// Added to the messages because the loops would otherwise not tell which method failed.
std::string method_name(PinMethod method) { return method == PinMethod::Pidfd ? "pidfd" : "kill"; }

TEST(PinnedProcessTest, PinnedChildIsSignalledAndSeenToExit) {
  for (const PinMethod method : kMethods) {
    // The helper has to die of SIGTERM itself, because the wait status read further down must name
    // that signal.
    auto helper = testing::start_helper("listen-tcp");
    ASSERT_TRUE(helper);
    auto pinned = PinnedProcess::pin(identity_of(helper->child.pid()), method);
    ASSERT_TRUE(pinned) << pinned.error().to_string();
    EXPECT_EQ(pinned->method(), method) << method_name(method);
    EXPECT_EQ(pinned->pid(), static_cast<std::uint32_t>(helper->child.pid()));
    EXPECT_TRUE(pinned->running()) << method_name(method);

    ASSERT_TRUE(pinned->signal(SIGTERM)) << method_name(method);
    // Not reaped yet: the ended child is a zombie, and that counts as exited.
    EXPECT_TRUE(pinned->wait_for_exit(5000ms)) << method_name(method);
    EXPECT_FALSE(pinned->running()) << method_name(method);
    EXPECT_EQ(helper->child.wait().status.signal, SIGTERM) << method_name(method);
    // wait() has reaped the child, so this checks the other form of an ended process: no longer a
    // zombie but gone.
    EXPECT_FALSE(pinned->running()) << method_name(method);
  }
}

TEST(PinnedProcessTest, StaleOrMissingIdentityIsGoneAndTheHolderOfTheIdIsLeftAlone) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const pid_t pid = helper->child.pid();
  const ProcessIdentity real = identity_of(pid);
  // Has to hold before the stale identity is built, which dereferences the start time.
  ASSERT_TRUE(real.start_time);

  // The child's id with another start time: a process that had the id before it.
  const ProcessIdentity stale{real.pid, *real.start_time - 1};
  // Without a start time nothing ties the pid to one process, so the pin must be refused although
  // the pid is in use.
  const ProcessIdentity unscanned{real.pid, std::nullopt};
  for (const PinMethod method : kMethods) {
    for (const ProcessIdentity& identity : {stale, unscanned}) {
      auto pinned = PinnedProcess::pin(identity, method);
      ASSERT_FALSE(pinned) << method_name(method);
      EXPECT_EQ(pinned.error().kind(), Error::Kind::ProcessNotFound);
      EXPECT_EQ(pinned.error().to_string(), "process not found: pid " + std::to_string(pid));
    }
  }
  // Four refused pins (two methods, two identities) must have left the helper running.
  EXPECT_TRUE(is_running(pid));

  // Ids that no single process has are never looked up.
  for (const std::uint32_t id : {0u, 2'147'483'648u, 4'294'967'295u}) {
    // As a signed pid_t, 4'294'967'295 is -1 and 2'147'483'648 is the lowest negative number.
    // kill() takes 0 as the caller's process group and -1 as every process it may signal, so such
    // ids must be refused even with a start time.
    auto pinned = PinnedProcess::pin(ProcessIdentity{id, 1});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().kind(), Error::Kind::ProcessNotFound) << id;
  }
}

TEST(PinnedProcessTest, ProcessReapedAfterPinningIsNeverSignalledAgain) {
  for (const PinMethod method : kMethods) {
    auto helper = testing::start_helper("ignore-term");
    ASSERT_TRUE(helper);
    auto pinned = PinnedProcess::pin(identity_of(helper->child.pid()), method);
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(helper->child.signal(SIGKILL));
    // Reaping is what frees the pid; a zombie would keep it and still accept signals.
    helper->child.wait();

    // Its id is free now and may be taken by anyone; the pin reaches no one.
    auto sent = pinned->signal(SIGTERM);
    ASSERT_FALSE(sent) << method_name(method);
    EXPECT_EQ(sent.error().kind(), Error::Kind::ProcessNotFound) << method_name(method);
    // A process that is gone altogether counts as exited too, so the wait succeeds with nothing
    // left to watch.
    EXPECT_TRUE(pinned->wait_for_exit(5000ms)) << method_name(method);
  }
}

TEST(PinnedProcessTest, ZeroWaitAnswersAtOnceWithoutLooking) {
  for (const PinMethod method : kMethods) {
    auto helper = testing::start_helper("ignore-term");
    ASSERT_TRUE(helper);
    auto pinned = PinnedProcess::pin(identity_of(helper->child.pid()), method);
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(pinned->signal(SIGKILL));
    // Settles that the process has ended, so that the refusals below can only come from the length
    // of the wait.
    ASSERT_TRUE(pinned->wait_for_exit(5000ms)) << method_name(method);
    // Ended, yet a wait of zero does not look.
    EXPECT_FALSE(pinned->wait_for_exit(0ms)) << method_name(method);
    // A negative wait is treated like zero, not as a wait without end.
    EXPECT_FALSE(pinned->wait_for_exit(-1ms)) << method_name(method);
  }
}

TEST(PinnedProcessTest, ZombieOfAnotherParentCountsAsExited) {
  for (const PinMethod method : kMethods) {
    // `echo $!` hands the pid of the background sleep to the test, and `exec` keeps the shell's
    // own pid, so parent->pid() still names the parent of that sleep.
    auto parent = subprocess::Child::spawn("sh", {"-c", "sleep 30 & echo $!; exec sleep 30"});
    ASSERT_TRUE(parent);
    const auto line = parent->read_line(testing::patient(10s));
    ASSERT_TRUE(line);
    const pid_t grandchild = std::stoi(*line);
    // A stopped parent cannot reap, so the grandchild stays a zombie once it has ended.
    ASSERT_TRUE(parent->signal(SIGSTOP));
    std::optional<ProcessStatus> parent_status;
    // The stop takes effect some time after the signal is sent, so the state is polled until it
    // reads T, for about 10 s at most (1000 rounds of 10 ms).
    for (int i = 0; i < 1000 && !(parent_status && parent_status->state == 'T'); ++i) {
      usleep(10'000);
      parent_status = read_process_status(static_cast<std::uint32_t>(parent->pid()));
    }
    ASSERT_TRUE(parent_status && parent_status->state == 'T');

    auto pinned = PinnedProcess::pin(identity_of(grandchild), method);
    ASSERT_TRUE(pinned) << pinned.error().to_string();
    ASSERT_TRUE(pinned->signal(SIGTERM));
    EXPECT_TRUE(pinned->wait_for_exit(5000ms)) << method_name(method);
    const auto status = read_process_status(static_cast<std::uint32_t>(grandchild));
    ASSERT_TRUE(status);
    // Still listed and in state Z: the wait above succeeded on a zombie, not on a process that had
    // vanished.
    EXPECT_EQ(status->state, 'Z') << method_name(method);
    // Ending the parent (the handle does) lets the zombie be reaped.
  }
}

}  // namespace
}  // namespace tarnwick::core
