#include "desktop/recent_scan.h"

namespace tarnwick::desktop {

RecentScan::RecentScan(ScanFunction scan, core::MonotonicDuration max_age, core::MonotonicClock clock)
    : scan_(std::move(scan)), max_age_(max_age), clock_(std::move(clock)) {}

core::Result<std::vector<core::PortView>> RecentScan::scan() {
  std::uint64_t started_in = 0;
  {
    std::lock_guard lock(mutex_);
    started_in = generation_;
    ++running_;
  }
  auto scanned = scan_();
  {
    std::lock_guard lock(mutex_);
    --running_;
    if (scanned && generation_ == started_in) kept_ = Kept{*scanned, clock_()};
  }
  scan_ended_.notify_all();
  return scanned;
}

core::Result<std::vector<core::PortView>> RecentScan::recent() {
  {
    std::unique_lock lock(mutex_);
    const auto fresh = [this] { return kept_ && clock_() - kept_->taken_at < max_age_; };
    // A scan that fails, or that a kill overtakes, keeps nothing: the read then runs its own.
    scan_ended_.wait(lock, [&] { return running_ == 0 || fresh(); });
    if (fresh()) return kept_->ports;
  }
  return scan();
}

void RecentScan::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

}  // namespace tarnwick::desktop
