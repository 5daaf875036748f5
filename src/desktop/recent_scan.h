#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"

// The port scan that the background loop makes on every tick, kept for "list_ports". Pages
// reload their list on each "port-update", right after the loop scanned, and on timers of
// their own; a scan for each of those would repeat the loop's and cost the machine several
// `lsof` runs every couple of seconds while a window is open. A kill forgets the kept scan,
// so the list read after it shows the process gone.
namespace tarnwick::desktop {

class RecentScan {
 public:
  using ScanFunction = std::function<core::Result<std::vector<core::PortView>>()>;

  // `scan` runs the tools; a kept scan serves readers for `max_age` after it ended.
  RecentScan(ScanFunction scan, core::MonotonicDuration max_age, core::MonotonicClock clock = core::real_clock());

  // A new scan, kept for later readers unless `forget` was called while it ran. A failed scan
  // keeps nothing and leaves the kept one as it was.
  core::Result<std::vector<core::PortView>> scan();
  // The kept scan while it is younger than `max_age`, else a new one as `scan` makes it. While
  // a scan runs (the loop's, at the turn of a tick) the read waits for it rather than running
  // the tools a second time beside it.
  core::Result<std::vector<core::PortView>> recent();
  // Drops the kept scan: something changed what listens (a process was ended).
  void forget();

 private:
  // Runs the tools. Entered with `lock` held on `mutex_`, which is let go while they run and on
  // return.
  core::Result<std::vector<core::PortView>> run(std::unique_lock<std::mutex>& lock);

  struct Kept {
    std::vector<core::PortView> ports;
    core::MonotonicInstant taken_at;
  };

  ScanFunction scan_;
  core::MonotonicDuration max_age_;
  core::MonotonicClock clock_;
  std::mutex mutex_;
  std::condition_variable scan_ended_;
  int running_ = 0;  // scans under way
  std::optional<Kept> kept_;
  std::uint64_t generation_ = 0;  // counts `forget` calls, so a scan begun before one is not kept
};

}  // namespace tarnwick::desktop
