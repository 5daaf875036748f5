#include "desktop/recent_scan.h"

#include <algorithm>
#include <iterator>

namespace tarnwick::desktop {

KeptScan::KeptScan(std::vector<core::PortView> ports) : shared_(std::make_shared<Shared>()) {
  shared_->ports = std::move(ports);
}

std::shared_ptr<const std::string> KeptScan::answer(std::shared_ptr<const core::AppConfig> settings,
                                                    const WriteAnswer& write) const {
  std::lock_guard lock(shared_->answering);
  if (!shared_->answer || shared_->answered_for != settings) {
    shared_->answer = std::make_shared<const std::string>(write(shared_->ports, settings.get()));
    shared_->answered_for = std::move(settings);
  }
  return shared_->answer;
}

RecentScan::RecentScan(ScanFunction scan, core::MonotonicDuration max_age, core::MonotonicClock clock)
    : scan_(std::move(scan)), max_age_(max_age), clock_(std::move(clock)) {}

core::Result<std::vector<core::PortView>> RecentScan::scan() {
  std::unique_lock lock(mutex_);
  auto scanned = run(lock);
  if (!scanned) return core::fail(std::move(scanned).error());
  return scanned->ports();
}

core::Result<KeptScan> RecentScan::recent() {
  std::unique_lock lock(mutex_);
  // A scan that fails, or that a kill overtakes, keeps nothing: the read then runs its own.
  scan_ended_.wait(lock, [&] { return running_ == 0 || kept_is_fresh(); });
  if (kept_is_fresh()) return kept_->scan;
  return run(lock);
}

std::optional<KeptScan> RecentScan::kept() {
  std::lock_guard lock(mutex_);
  if (kept_is_fresh()) return kept_->scan;
  return std::nullopt;
}

bool RecentScan::kept_is_fresh() const { return kept_ && clock_() - kept_->taken_at < max_age_; }

core::Result<KeptScan> RecentScan::run(std::unique_lock<std::mutex>& lock) {
  // Counted as running before the lock is let go, so that a reader coming meanwhile waits for
  // this scan instead of starting one beside it.
  const std::uint64_t started_in = generation_;
  ++running_;
  lock.unlock();
  auto scanned = scan_();
  lock.lock();
  --running_;
  std::optional<KeptScan> made;
  if (scanned) {
    made.emplace(std::move(*scanned));
    if (generation_ == started_in) kept_ = Kept{*made, clock_()};
  }
  lock.unlock();
  scan_ended_.notify_all();
  if (!made) return core::fail(std::move(scanned).error());
  return std::move(*made);
}

void RecentScan::forget() {
  std::lock_guard lock(mutex_);
  kept_.reset();
  ++generation_;
}

void RecentScan::drop_process(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  ++generation_;
  if (!kept_) return;
  std::vector<core::PortView> left;
  std::ranges::copy_if(kept_->scan.ports(), std::back_inserter(left),
                       [pid](const core::PortView& view) { return view.process.pid != pid; });
  // A new scan object, so that no answer written with the ended process's rows serves again.
  kept_->scan = KeptScan(std::move(left));
}

}  // namespace tarnwick::desktop
