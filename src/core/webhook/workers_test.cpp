#include "core/webhook/workers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/process_counts.h"
#include "testing/wait.h"

namespace tarnwick::core {
namespace {

using namespace std::chrono_literals;
using ::testing::SizeIs;

constexpr const char* kTarget = "tarnwick_core::webhook";

// Where jobs wait until the test lets them go. Shared with the jobs, so that a test that
// fails early leaves them blocked rather than reading a gate that is gone.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(lock_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++passed_;
  }
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_arrived(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }
  int arrived() {
    std::lock_guard guard(lock_);
    return arrived_;
  }
  int passed() {
    std::lock_guard guard(lock_);
    return passed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int passed_ = 0;
  bool open_ = false;
};

// Whether the process soon has at most `count` threads.
bool threads_drop_to(std::size_t count) {
  return testing::eventually([&] { return testing::thread_count() <= count; });
}

TEST(WebhookWorkersTest, RunsAtMostItsWorkersAtOnceAndRefusesJobsBeyondTheQueue) {
  testing::LogCapture capture;
  const std::size_t before = testing::thread_count();
  auto owned = std::make_unique<WebhookWorkers>(2, 3);
  WebhookWorkers& workers = *owned;
  EXPECT_EQ(workers.worker_count(), 2u);
  EXPECT_EQ(workers.queue_capacity(), 3u);
  EXPECT_EQ(testing::thread_count(), before);  // no thread before there is work
  EXPECT_TRUE(workers.wait_idle(0ms));

  auto gate = std::make_shared<Gate>();
  auto job = [gate] { gate->pass(); };
  ASSERT_TRUE(workers.try_post(job));
  ASSERT_TRUE(workers.try_post(job));
  ASSERT_TRUE(gate->wait_arrived(2, 10s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(workers.try_post(job)) << i;
  EXPECT_FALSE(workers.try_post(job));  // two running, three queued: full
  EXPECT_FALSE(gate->wait_arrived(3, 100ms));
  EXPECT_EQ(testing::thread_count(), before + 2);
  EXPECT_FALSE(workers.wait_idle(50ms));

  gate->open();
  ASSERT_TRUE(workers.wait_idle(testing::patient(10s)));
  EXPECT_EQ(gate->passed(), 5);
  EXPECT_EQ(testing::thread_count(), before + 2);  // the workers stay for later jobs

  // A job that throws is logged and leaves its worker to take the next one.
  ASSERT_TRUE(workers.try_post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(workers.try_post(job));
  ASSERT_TRUE(workers.wait_idle(testing::patient(10s)));
  EXPECT_EQ(gate->passed(), 6);
  const std::vector<log::Event> events = capture.events(kTarget);
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].message, "Webhook 投递意外中止");
  EXPECT_EQ(testing::field_text(events[0], "error"), "boom");
  EXPECT_EQ(testing::thread_count(), before + 2);

  // Idle workers end when their owner goes away.
  owned.reset();
  EXPECT_TRUE(threads_drop_to(before));
}

TEST(WebhookWorkersTest, GoingAwayDropsQueuedJobsWithoutWaitingForTheRunningOne) {
  testing::LogCapture capture;
  const std::size_t before = testing::thread_count();
  auto gate = std::make_shared<Gate>();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> held_by_queued_jobs = held;
  {
    WebhookWorkers workers(1, 4);
    ASSERT_TRUE(workers.try_post([gate] { gate->pass(); }));
    ASSERT_TRUE(gate->wait_arrived(1, 10s));
    ASSERT_TRUE(workers.try_post([gate, held] { gate->pass(); }));
    ASSERT_TRUE(workers.try_post([gate, held = std::move(held)] { gate->pass(); }));
    // Going out of scope while the first job is blocked: a destructor that waited for it
    // would hang this test.
  }
  EXPECT_TRUE(held_by_queued_jobs.expired());
  const std::vector<log::Event> events = capture.events(kTarget);
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message, "Webhook 投递未开始即被取消");
  EXPECT_EQ(testing::field_text(events[0], "dropped"), "2");
  EXPECT_EQ(testing::thread_count(), before + 1);

  // The running job ends on its own, and its thread with it; the queued ones never ran.
  gate->open();
  EXPECT_TRUE(threads_drop_to(before));
  EXPECT_EQ(gate->passed(), 1);
  EXPECT_EQ(gate->arrived(), 1);
}

}  // namespace
}  // namespace tarnwick::core
