#include "desktop/recent_scan.h"

namespace tarnwick::desktop {

RecentScan::RecentScan(ScanFunction scan, core::MonotonicDuration max_age, core::MonotonicClock clock)
    : scan_(std::move(scan)), max_age_(max_age), clock_(std::move(clock)) {}

core::Result<std::vector<core::PortView>> RecentScan::scan() {
  std::uint64_t started_in = 0;
  {
    std::lock_guard lock(mutex_);
    started_in = generation_;
  }
  auto scanned = scan_();
  if (!scanned) return scanned;
  std::lock_guard lock(mutex_);
  if (generation_ == started_in) kept_ = Kept{*scanned, clock_()};
  return scanned;
}

core::Result<std::vector<core::PortView>> RecentScan::recent() {
  {
    std::lock_guard lock(mutex_);
    if (kept_ && clock_() - kept_->taken_at < max_age_) return kept_->ports;
  }
  return scan();
}

void RecentScan::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

}  // namespace tarnwick::desktop
