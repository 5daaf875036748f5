// The service under a churn of ports while its one webhook never answers: deliveries run on
// the fixed delivery workers, so its threads and descriptors stay bounded however many
// events there are, and come back once the receiver is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/webhook/workers.h"
#include "service_fixture.h"
#include "testing/process_counts.h"

namespace tarnwick::service_test {
namespace {

TEST_F(TarnwickdTest, ChurnOfPortsToAHungWebhookKeepsThreadsAndDescriptorsBounded) {
  auto receiver = std::make_unique<testing::SilentPort>(/*listening=*/true);
  write_settings(webhook_settings(receiver->url("/hook"), {"port.opened", "port.closed"}));
  Child service = start();
  ASSERT_TRUE(log_has("Webhook service loaded webhooks=1")) << log_text();
  const pid_t pid = service.pid();
  const std::size_t threads_at_start = testing::thread_count(pid);
  const std::size_t fds_at_start = testing::descriptor_count(pid);

  // The delivery workers and the history writer start with the first events. Each delivery that hangs holds one
  // socket, and each HTTP handle that a delivery used keeps a wake-up pair of descriptors
  // for good. Each of the service's five database connections opens its journal file the
  // first time it writes. A refresh runs its three tools at once, each adding its two pipes
  // (both ends, while it starts) for as long as it runs.
  constexpr std::size_t kWorkers = core::WebhookWorkers::kWorkerCount;
  constexpr std::size_t kDatabaseJournals = 5;
  constexpr std::size_t kToolRun = 3 * 2 * 2;
  constexpr std::size_t kHistoryWriter = 1;
  const std::size_t kept_threads = threads_at_start + kWorkers + kHistoryWriter;
  const std::size_t thread_bound = kept_threads + 1;
  const std::size_t kept_fds = fds_at_start + 2 * kWorkers + kDatabaseJournals;
  const std::size_t fd_bound = kept_fds + kWorkers + kToolRun;
  std::size_t peak_threads = 0;
  std::size_t peak_fds = 0;
  auto watch_for = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    do {
      peak_threads = std::max(peak_threads, testing::thread_count(pid));
      peak_fds = std::max(peak_fds, testing::descriptor_count(pid));
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
  };

  // 200 listeners of this process on 127.0.0.1, in ten waves of 20, each wave held over a
  // refresh: about 400 events, more than the delivery queue takes while every delivery hangs.
  std::vector<std::unique_ptr<testing::SilentPort>> wave;
  for (int i = 0; i < 10; ++i) {
    wave.clear();
    for (int j = 0; j < 20; ++j) wave.push_back(std::make_unique<testing::SilentPort>(/*listening=*/true));
    watch_for(1100ms);
  }
  wave.clear();
  watch_for(1500ms);
  EXPECT_TRUE(log_has("Webhook 投递队列已满，已丢弃本次投递")) << "the churn did not fill the delivery queue";
  EXPECT_LE(peak_threads, thread_bound) << "at start: " << threads_at_start;
  EXPECT_LE(peak_fds, fd_bound) << "at start: " << fds_at_start;

  // Without the receiver every attempt is refused at once: the hung deliveries end and no
  // new one holds a socket, while the workers go on through the queue. What stays is the
  // fixed part above, whatever the number of events.
  receiver.reset();
  std::size_t threads = 0;
  std::size_t fds = 0;
  EXPECT_TRUE(eventually(
      [&] {
        threads = testing::thread_count(pid);
        fds = testing::descriptor_count(pid);
        return threads <= kept_threads && fds <= kept_fds;
      },
      60s))
      << "threads " << threads << " (at start " << threads_at_start << "), descriptors " << fds << " (at start "
      << fds_at_start << ")";

  // Deliveries still queued do not hold up a stop.
  ASSERT_TRUE(service.signal(SIGTERM));
  const auto ended = service.wait(patient(kPatience));
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
}

}  // namespace
}  // namespace tarnwick::service_test
