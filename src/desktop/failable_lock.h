#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"

namespace tarnwick::desktop {

// A mutual-exclusion lock around a value that remembers when a holder failed while holding it
// (an exception left the holder's scope, or the holder declared the value broken): every later
// attempt to take it then reports that failure instead of handing out a value in doubt.
template <typename T>
class FailableLock {
 public:
  static constexpr const char* kHolderFailed = "poisoned lock: another task failed inside";

  explicit FailableLock(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && hold_.owns_lock() && std::uncaught_exceptions() > exceptions_ && !owner_->failure_) {
        owner_->failure_ = kHolderFailed;
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Marks the lock failed with `why`; later takers see it.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): it is moved; the check misses a move in a template
    void fail(std::string why) { owner_->failure_ = std::move(why); }

   private:
    friend class FailableLock;
    explicit Guard(FailableLock& owner)
        : owner_(&owner), hold_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    FailableLock* owner_;
    std::unique_lock<std::mutex> hold_;
    int exceptions_;
  };

  // The held lock, or the failure text of an earlier holder (the lock is let go again then).
  core::TextResult<Guard> lock() {
    Guard guard(*this);
    if (failure_) return core::fail(*failure_);
    return core::TextResult<Guard>(std::move(guard));
  }

 private:
  std::mutex mutex_;
  T value_;
  std::optional<std::string> failure_;  // guarded by `mutex_`
};

}  // namespace tarnwick::desktop
