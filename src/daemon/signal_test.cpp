/*
 * Raises real signals in the test process and checks that the watcher returns each one once, with
 * its meaning and its log line.
 */
#include "daemon/signal.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <csignal>
#include <set>

#include "testing/log_capture.h"
#include "testing/notifications.h"
#include "testing/temp_home.h"

namespace tarnwick::daemon {
namespace {

// Runs `body` with a watcher on a strand of a fresh runtime until it completes.
template <typename Body>
void with_watcher(Body body) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        // Lives inside the coroutine, so it is destroyed when `body` completes. That cancels the
        // listener's wait, which would otherwise keep `io.run()` from returning.
        auto watcher = SignalWatcher::create(strand);
        EXPECT_TRUE(watcher);
        if (watcher) co_await body(**watcher);
      },
      asio::detached);
  io.run();
}

TEST(SignalWatcherTest, ReportsEachSignalOnceWithItsMeaning) {
  testing::TempHome home;
  testing::LogFile log(home.root() / "test.log");
  // A multiset, because waiting signals are taken in random order and `Shutdown` is expected
  // twice, from SIGTERM and from SIGINT.
  std::multiset<ServiceSignal> seen;
  std::optional<ServiceSignal> after;
  with_watcher([&](SignalWatcher& watcher) -> asio::awaitable<void> {
    // Nothing waiting: a deadline that has passed returns at once.
    after = co_await watcher.wait_until(std::chrono::steady_clock::now());
    EXPECT_FALSE(after);
    // Raised only now that the watcher has taken the signals over; before that, their default
    // action would end the test process.
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    std::raise(SIGINT);
    for (int i = 0; i < 3; ++i) seen.insert(co_await watcher.wait());
    // A fourth attempt with a deadline already reached: it finds nothing, so no signal was
    // reported twice.
    after = co_await watcher.wait_until(std::chrono::steady_clock::now());
  });
  EXPECT_EQ(seen,
            (std::multiset<ServiceSignal>{ServiceSignal::Shutdown, ServiceSignal::Shutdown, ServiceSignal::Reload}));
  EXPECT_FALSE(after);
  const std::vector<std::string> lines = log.take();
  // Compared as a set, since the lines follow the random order of taking.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"INFO tarnwick_daemon::signal: Received SIGHUP",
                                   "INFO tarnwick_daemon::signal: Received SIGTERM",
                                   "INFO tarnwick_daemon::signal: Received SIGINT"}));
}

}  // namespace
}  // namespace tarnwick::daemon
