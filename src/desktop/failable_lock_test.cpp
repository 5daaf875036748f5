/*
 * Tests that the lock admits one holder at a time and which ways of ending a hold make later
 * takers see a failure.
 */
#include "desktop/failable_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwick::desktop {
namespace {

TEST(FailableLock, HandsOutTheValueOneHolderAtATime) {
  FailableLock<int> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        ++**guard;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads × 1000 increments; overlapping holders could lose some and leave less than 4000.
  EXPECT_EQ(**lock.lock(), 4000);
}

TEST(FailableLock, AHolderThatFailsInsideMakesEveryLaterTakeReportIt) {
  FailableLock<int> lock(1);
  try {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    // Thrown while `guard` is alive: its destructor counts one uncaught exception against none at
    // its construction, and marks the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The second round shows that reporting the failure neither clears it nor leaves the mutex held,
  // which would block here.
  for (int i = 0; i < 2; ++i) {
    auto again = lock.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), FailableLock<int>::kHolderFailed);
  }
}

// Takes and releases the lock in its destructor, which may run while an exception unwinds.
struct TakesLockOnDestruction {
  FailableLock<int>& lock;
  ~TakesLockOnDestruction() { EXPECT_TRUE(lock.lock()); }
};

TEST(FailableLock, AHolderThatBeginsDuringUnwindingAndEndsCleanlyDoesNotMarkIt) {
  FailableLock<int> lock(1);
  try {
    // The guard taken in this destructor starts and ends with one exception in flight, so the
    // count has not grown and nothing is marked.
    TakesLockOnDestruction taker{lock};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.lock());
}

TEST(FailableLock, ADeclaredFailureKeepsItsText) {
  FailableLock<int> lock(1);
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    guard->fail("state lost");
  }
  EXPECT_EQ(lock.lock().error(), "state lost");
}

}  // namespace
}  // namespace tarnwick::desktop
