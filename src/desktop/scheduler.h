#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>

#include "desktop/desktop.h"

// Where each command's task runs. Most commands answer from the runtime, which also runs the
// background loop. Commands that spend their time waiting (an HTTP request of up to 10 s, a
// kill's wait of up to 5 s, the service's state waits, a sampling pause, a socket probe) run on
// pools of their own with a fixed number of threads, so however many of them are in flight they
// never hold a runtime thread: other commands answer in their usual time and "port-update"
// keeps its 2 s rhythm.
namespace tarnwick::desktop {

// The pools for waiting work: one for HTTP requests, one for kills, one for the service's waits
// and the other short pauses, so that a burst of slow webhook tests or of kills of processes
// that ignore SIGTERM cannot hold up the service view.
class WaitingPools {
 public:
  static constexpr std::size_t kRequestThreads = 16;
  // As many kills as a page starts at once wait side by side rather than one after another.
  static constexpr std::size_t kKillThreads = 16;
  static constexpr std::size_t kWaitThreads = 8;

  WaitingPools() = default;
  WaitingPools(const WaitingPools&) = delete;
  WaitingPools& operator=(const WaitingPools&) = delete;

  asio::any_io_executor requests() { return requests_.get_executor(); }
  asio::any_io_executor kills() { return kills_.get_executor(); }
  asio::any_io_executor waits() { return waits_.get_executor(); }

  // Waits for the work posted so far, then ends the threads.
  void join() {
    requests_.join();
    kills_.join();
    waits_.join();
  }

 private:
  asio::thread_pool requests_{kRequestThreads};
  asio::thread_pool kills_{kKillThreads};
  asio::thread_pool waits_{kWaitThreads};
};

// Where a command's task runs; each row of the router's table names its lane.
enum class Lane { Runtime, Requests, Kills, Waits };

// The executor of `lane`.
asio::any_io_executor executor_for(const Desktop& app, Lane lane);

}  // namespace tarnwick::desktop
