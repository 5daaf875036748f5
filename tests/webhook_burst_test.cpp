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
#include "testing/sockets.h"

namespace tarnwick::service_test {
namespace {

TEST_F(TarnwickdTest, ChurnOfPortsToAHungWebhookKeepsThreadsAndDescriptorsBounded) {
  auto receiver = std::make_unique<testing::SilentPort>(/*listening=*/true);
  write_settings(webhook_settings(receiver->url("/hook"), {"port.opened", "port.closed"}));
  Child service = start();
  ASSERT_TRUE(log_has("Webhook service loaded webhooks=1")) << log_text();
  const pid_t pid = service.pid();
  // Before the counts start: the history database (opened off the start) holds its
  // connections, and the connection a descriptor of the service's.
  ASSERT_TRUE(history_taken_up()) << log_text();
  Connection client(socket());
  ASSERT_TRUE(client.call(request("list"))["result"]["ports"].is_array()) << log_text();
  const std::size_t threads_at_start = testing::thread_count(pid);
  const std::size_t fds_at_start = testing::descriptor_count(pid);

  // The delivery workers start with the first events. Each delivery that hangs holds one
  // socket, and each HTTP handle that a delivery used keeps a wake-up pair of descriptors
  // for good. Each of the service's five database connections opens its journal file the
  // first time it writes. A refresh runs its three tools at once, each adding its two pipes
  // (both ends, while it starts) for as long as it runs.
  constexpr std::size_t kWorkers = core::WebhookWorkers::kWorkerCount;
  constexpr std::size_t kDatabaseJournals = 5;
  constexpr std::size_t kToolRun = 3 * 2 * 2;
  const std::size_t kept_threads = threads_at_start + kWorkers;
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

  // Whether the service lists every port of `wave` and none of `gone`, watching meanwhile.
  auto listed_after = [&](const std::vector<std::unique_ptr<testing::SilentPort>>& wave,
                          const std::vector<std::uint16_t>& gone) {
    const auto until = std::chrono::steady_clock::now() + patient(kPatience);
    do {
      watch_for(20ms);
      const json ports = client.call(request("list"))["result"]["ports"];
      const bool all_in = std::all_of(wave.begin(), wave.end(), [&](const auto& port) {
        return lists_port(ports, testing::bound_port(port->fd()));
      });
      if (all_in && std::none_of(gone.begin(), gone.end(), [&](std::uint16_t port) { return lists_port(ports, port); }))
        return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
  };

  // 200 listeners of this process on 127.0.0.1, in ten waves of 20, each wave held until a
  // refresh has seen it, however long the scans take: about 400 events, more than the delivery
  // queue takes while every delivery hangs.
  std::vector<std::unique_ptr<testing::SilentPort>> wave;
  for (int i = 0; i < 10; ++i) {
    // Opened before the last wave closes, so that none takes a port of it again.
    std::vector<std::unique_ptr<testing::SilentPort>> next;
    for (int j = 0; j < 20; ++j) next.push_back(std::make_unique<testing::SilentPort>(/*listening=*/true));
    std::vector<std::uint16_t> gone;
    for (const auto& port : wave) gone.push_back(testing::bound_port(port->fd()));
    wave = std::move(next);
    ASSERT_TRUE(listed_after(wave, gone)) << "wave " << i << "\n" << log_text();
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
