#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The monotonic time source that time-driven parts (timeouts, grace periods, caches) read, so
// that tests can move time forward instead of sleeping.
namespace tarnwick::core {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicDuration = std::chrono::steady_clock::duration;

// Gives the current monotonic instant.
using MonotonicClock = std::function<MonotonicInstant()>;

// The system's steady clock.
inline MonotonicClock real_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// For tests: a clock that stands still until it is moved. Copies, and the functions that
// `source` hands out, share one reading; safe to read and move from several threads.
class ManualClock {
 public:
  // Starts an hour past the clock's epoch, so that instants before the start stay representable.
  ManualClock()
      : ticks_(std::make_shared<std::atomic<MonotonicDuration::rep>>(
            std::chrono::duration_cast<MonotonicDuration>(std::chrono::hours(1)).count())) {}

  MonotonicInstant now() const { return MonotonicInstant(MonotonicDuration(ticks_->load())); }
  void advance(MonotonicDuration by) { ticks_->fetch_add(by.count()); }

  MonotonicClock source() const {
    return [ticks = ticks_] { return MonotonicInstant(MonotonicDuration(ticks->load())); };
  }

 private:
  std::shared_ptr<std::atomic<MonotonicDuration::rep>> ticks_;
};

}  // namespace tarnwick::core
