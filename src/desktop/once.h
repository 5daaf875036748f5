#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/clock.h"
#include "core/base/result.h"

namespace tarnwick::desktop {

// A value made by its first user and kept, value or error text, for the life of its owner:
// concurrent first users wait for the one that makes it, and a stored error is never retried.
template <typename T>
class OnceValue {
 public:
  const core::TextResult<T>& get(const std::function<core::TextResult<T>()>& make) {
    std::call_once(flag_, [&] { value_.emplace(make()); });
    return *value_;
  }

 private:
  std::once_flag flag_;
  std::optional<core::TextResult<T>> value_;
};

// A value kept for the life of its owner once it was made; a failure is kept only until
// `retry_after` has passed on `clock`, and the next user after that makes the value again.
// Concurrent users wait for the one that makes it.
template <typename T>
class SuccessOnce {
 public:
  SuccessOnce(core::MonotonicClock clock, core::MonotonicDuration retry_after)
      : clock_(std::move(clock)), retry_after_(retry_after) {}

  core::TextResult<T> get(const std::function<core::TextResult<T>()>& make) {
    const std::lock_guard guard(lock_);
    if (!value_ || (!*value_ && clock_() >= retry_at_)) {
      value_.emplace(make());
      if (!*value_) retry_at_ = clock_() + retry_after_;
    }
    return *value_;
  }

 private:
  core::MonotonicClock clock_;
  const core::MonotonicDuration retry_after_;
  std::mutex lock_;
  std::optional<core::TextResult<T>> value_;
  core::MonotonicInstant retry_at_{};
};

}  // namespace tarnwick::desktop
