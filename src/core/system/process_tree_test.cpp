/*
 * Checks the process lookups against real processes: this test, a helper it starts and a child
 * that the helper forks. The three ids are gathered first, then the same chain is looked up in the
 * full list, downward and upward. A second test asks about a process that has ended and expects
 * empty answers.
 */
#include "core/system/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/child.h"
#include "testing/patience.h"
#include "testing/processes.h"

namespace tarnwick::core {
namespace {

bool contains(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ProcessTreeTest, FollowsAChildAndAGrandchildDownAndUp) {
  // On SIGUSR1 the helper forks a child of its own and prints its pid.
  auto helper = testing::start_helper("hand-over");
  ASSERT_TRUE(helper);
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto child = static_cast<std::uint32_t>(helper->child.pid());
  ASSERT_TRUE(helper->child.signal(SIGUSR1));
  // Waiting for the printed pid also orders the steps: the grandchild has been forked before any
  // lookup below runs.
  const auto line = helper->child.read_line(testing::patient(std::chrono::seconds(10)));
  ASSERT_TRUE(line);
  const auto grandchild = static_cast<std::uint32_t>(std::stoul(*line));

  const auto pids = process_ids();
  ASSERT_TRUE(pids) << pids.error().to_string();
  EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
  for (const std::uint32_t pid : {self, child, grandchild}) EXPECT_TRUE(contains(*pids, pid)) << pid;

  // Only membership is checked here, so other children of the test process would do no harm; the
  // grandchild must be absent because a single lookup goes one level down.
  EXPECT_TRUE(contains(children_of(self), child));
  EXPECT_FALSE(contains(children_of(self), grandchild));
  EXPECT_EQ(children_of(child), std::vector<std::uint32_t>{grandchild});
  const std::uint32_t roots[] = {self};
  const std::vector<std::uint32_t> descendants = descendants_of(roots);
  EXPECT_FALSE(contains(descendants, self));
  const auto at_child = std::find(descendants.begin(), descendants.end(), child);
  const auto at_grandchild = std::find(descendants.begin(), descendants.end(), grandchild);
  // This check also covers the child: were it missing, `at_child` would be the end, which is not
  // less than a found `at_grandchild`.
  ASSERT_NE(at_grandchild, descendants.end());
  EXPECT_LT(at_child, at_grandchild) << "a parent comes before its children";

  // An empty optional equals no pid, so a failed lookup fails these comparisons too.
  EXPECT_EQ(parent_of(grandchild), child);
  EXPECT_EQ(parent_of(child), self);
}

TEST(ProcessTreeTest, AProcessThatIsGoneHasNoRelations) {
  const auto gone = static_cast<std::uint32_t>(testing::ended_pid());
  EXPECT_TRUE(children_of(gone).empty());
  EXPECT_FALSE(parent_of(gone));
  const std::uint32_t roots[] = {gone};
  // The walk starts from an empty list of children, and the root itself is never reported.
  EXPECT_TRUE(descendants_of(roots).empty());
}

}  // namespace
}  // namespace tarnwick::core
