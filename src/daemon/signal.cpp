/*
 * Turns operating system signals into flags that the run loop collects when it is ready. `create`
 * registers the signals and starts `listen`, which marks each arrival in the shared `State`, tells
 * the callback and cancels the timer that `wait_until` sleeps on. `take` then clears one flag and
 * returns its meaning. There is no lock, because the listener and the callers share one strand.
 */
#include "daemon/signal.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"

namespace tarnwick::daemon {
namespace {

constexpr std::string_view kTarget = "tarnwick_daemon::signal";
using asio::experimental::as_tuple;

// An entry's position in `kWatched` is also its index in `State::arrived`. SIGTERM and SIGINT mean
// the same but keep separate flags, so each is logged and taken by itself.
struct Watched {
  int number;
  const char* log_message;
  ServiceSignal meaning;
};
constexpr std::array<Watched, 3> kWatched{{
    {SIGTERM, "Received SIGTERM", ServiceSignal::Shutdown},
    {SIGINT, "Received SIGINT", ServiceSignal::Shutdown},
    {SIGHUP, "Received SIGHUP", ServiceSignal::Reload},
}};

}  // namespace

struct SignalWatcher::State {
  State(const asio::any_io_executor& strand, std::function<void(ServiceSignal)> on_arrival)
      : signals(strand), wake(strand), on_arrival(std::move(on_arrival)) {}

  asio::signal_set signals;
  // Waits run on this timer; an arriving signal cancels it to end the wait early.
  asio::steady_timer wake;
  std::function<void(ServiceSignal)> on_arrival;
  std::array<bool, kWatched.size()> arrived{};
  // Cancelling cannot recall a completion that is already queued as a success. This flag makes
  // `listen` drop such a late arrival instead of calling `on_arrival` after the watcher is gone.
  bool stopped = false;
  std::minstd_rand random{std::random_device{}()};
};

namespace {

// Holds its own reference to the state, which therefore outlives the watcher until this task has
// seen the cancellation.
asio::awaitable<void> listen(std::shared_ptr<SignalWatcher::State> state) {
  for (;;) {
    auto [ec, number] = co_await state->signals.async_wait(as_tuple(asio::use_awaitable));
    if (ec || state->stopped) co_return;
    for (std::size_t i = 0; i < kWatched.size(); ++i) {
      if (kWatched[i].number != number) continue;
      state->arrived[i] = true;
      // Called after the flag is set, so `pending()` is already true inside the callback.
      if (state->on_arrival) state->on_arrival(kWatched[i].meaning);
    }
    // Does nothing when no one is waiting; the flag alone then keeps the signal for the next call.
    state->wake.cancel();
  }
}

}  // namespace

// Listening starts only once all signals are registered. If one fails, the state is destroyed on
// return, and its signal set drops those already added.
core::Result<std::unique_ptr<SignalWatcher>> SignalWatcher::create(const asio::any_io_executor& strand,
                                                                   std::function<void(ServiceSignal)> on_arrival) {
  auto state = std::make_shared<State>(strand, std::move(on_arrival));
  for (const Watched& watched : kWatched) {
    asio::error_code ec;
    state->signals.add(watched.number, ec);
    if (ec) return core::fail(core::Error::plain(core::Error::os_error_text(ec.value())));
  }
  asio::co_spawn(strand, listen(state), asio::detached);
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(state)));
}

SignalWatcher::~SignalWatcher() {
  state_->stopped = true;
  asio::error_code ignored;
  state_->signals.cancel(ignored);
  state_->wake.cancel();
}

bool SignalWatcher::pending() const {
  for (bool arrived : state_->arrived) {
    if (arrived) return true;
  }
  return false;
}

std::optional<ServiceSignal> SignalWatcher::take() {
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < kWatched.size(); ++i) {
    if (state_->arrived[i]) ready.push_back(i);
  }
  if (ready.empty()) return std::nullopt;
  // With SIGTERM and SIGHUP waiting, `ready` is {0, 2} and the draw is 0 or 1, both ends included.
  // The one not chosen keeps its flag for the next call. An empty list must return earlier, as its
  // size minus one would wrap around.
  const std::size_t chosen = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(state_->random)];
  state_->arrived[chosen] = false;
  core::log::info(kTarget, kWatched[chosen].log_message);
  return kWatched[chosen].meaning;
}

asio::awaitable<std::optional<ServiceSignal>> SignalWatcher::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  // Runs on the strand of `listen`, so a signal cannot slip in between the check and the wait.
  while (!pending() && std::chrono::steady_clock::now() < deadline) {
    // Setting the expiry cancels a wait already pending on this timer, so only one caller may wait
    // at a time. The wait's result is ignored because the loop checks both the flags and the clock
    // again.
    state_->wake.expires_at(deadline);
    (void)co_await state_->wake.async_wait(as_tuple(asio::use_awaitable));
  }
  // Also reached when the deadline had passed on entry, so a signal that already waits is still
  // returned.
  co_return take();
}

asio::awaitable<ServiceSignal> SignalWatcher::wait() {
  for (;;) {
    // A day without a signal merely starts another round.
    if (auto signal = co_await wait_until(std::chrono::steady_clock::now() + std::chrono::hours(24))) co_return *signal;
  }
}

}  // namespace tarnwick::daemon
