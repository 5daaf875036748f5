#include "desktop/recent_scan.h"

namespace tarnwick::desktop {

RecentScan::RecentScan(ScanFunction scan, core::MonotonicDuration max_age, core::MonotonicClock clock)
    : scan_(std::move(scan)), max_age_(max_age), clock_(std::move(clock)) {}

core::Result<std::vector<core::PortView>> RecentScan::scan() {
  std::unique_lock lock(mutex_);
  return run(lock);
}

core::Result<std::vector<core::PortView>> RecentScan::recent() {
  std::unique_lock lock(mutex_);
  const auto fresh = [this] { return kept_ && clock_() - kept_->taken_at < max_age_; };
  // A scan that fails, or that a kill overtakes, keeps nothing: the read then runs its own.
  scan_ended_.wait(lock, [&] { return running_ == 0 || fresh(); });
  if (fresh()) return kept_->ports;
  return run(lock);
}

core::Result<std::vector<core::PortView>> RecentScan::run(std::unique_lock<std::mutex>& lock) {
  // Counted as running before the lock is let go, so that a reader coming meanwhile waits for
  // this scan instead of starting one beside it.
  const std::uint64_t started_in = generation_;
  ++running_;
  lock.unlock();
  auto scanned = scan_();
  lock.lock();
  --running_;
  if (scanned && generation_ == started_in) kept_ = Kept{*scanned, clock_()};
  lock.unlock();
  scan_ended_.notify_all();
  return scanned;
}

void RecentScan::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

}  // namespace tarnwick::desktop
