#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/result.h"

namespace tarnwick::daemon {

enum class ServiceSignal { Shutdown, Reload };

// SIGTERM, SIGINT (both `Shutdown`) and SIGHUP (`Reload`) as the run loop sees them. Each
// signal is recorded as having arrived, not how often: several deliveries between two waits
// count once; different signals are reported one per wait.
class SignalWatcher {
 public:
  // Takes over the three signals (they no longer end the process) on `strand`; every call
  // must come from that strand. `on_arrival` hears each signal on the strand as it arrives,
  // also while the loop is busy and takes none: for what must not wait for the loop (a stop
  // ends the tools of a scan under way). Fails with the system's error.
  static core::Result<std::unique_ptr<SignalWatcher>> create(const asio::any_io_executor& strand,
                                                             std::function<void(ServiceSignal)> on_arrival = {});
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Whether a signal is waiting to be taken.
  bool pending() const;
  // A waiting signal, logged ("Received SIGTERM"); chosen at random when several wait, so that
  // none starves the others. None when nothing waits.
  std::optional<ServiceSignal> take();
  // The next signal, waiting for one.
  asio::awaitable<ServiceSignal> wait();
  // The next signal, or none once `deadline` has passed without one.
  asio::awaitable<std::optional<ServiceSignal>> wait_until(std::chrono::steady_clock::time_point deadline);

  // Shared with the task that listens for the signals, which may outlive the watcher briefly.
  struct State;

 private:
  explicit SignalWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::daemon
