#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/settings/records.h"

// The port scan that the background loop makes on every tick, kept for "list_ports". Pages
// reload their list on each "port-update", right after the loop scanned, and on timers of
// their own; a scan for each of those would repeat the loop's and cost the machine several
// `lsof` runs every couple of seconds while a window is open. A kill drops the rows of the
// process it ended, so the list read after it shows the process gone, and keeps the others for
// the next kill to confirm its holder from.
namespace tarnwick::desktop {

// One scan as it was kept: shared by its readers without a copy, and never changed.
class KeptScan {
 public:
  // How a reader writes its answer from the scan's ports and the settings document (none when
  // the settings could not be read).
  using WriteAnswer = std::function<std::string(const std::vector<core::PortView>&, const core::AppConfig*)>;

  explicit KeptScan(std::vector<core::PortView> ports);

  const std::vector<core::PortView>& ports() const { return shared_->ports; }
  std::size_t size() const { return ports().size(); }
  const core::PortView& operator[](std::size_t i) const { return ports()[i]; }
  auto begin() const { return ports().begin(); }
  auto end() const { return ports().end(); }

  // The answer `write` makes of this scan with `settings`, written once and then shared with
  // every reader that brings the same document (the same pointer): between two scans the pages'
  // reloads cost no serialisation while the settings stay as they were.
  std::shared_ptr<const std::string> answer(std::shared_ptr<const core::AppConfig> settings,
                                            const WriteAnswer& write) const;

 private:
  struct Shared {
    std::vector<core::PortView> ports;
    std::mutex answering;
    // Held, so that another document cannot take its place at the same address.
    std::shared_ptr<const core::AppConfig> answered_for;
    std::shared_ptr<const std::string> answer;
  };
  std::shared_ptr<Shared> shared_;
};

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
  core::Result<KeptScan> recent();
  // The kept scan while it is younger than `max_age`; nothing otherwise. Runs no tools and
  // waits for none.
  std::optional<KeptScan> kept();
  // Drops the kept scan: something changed what listens (a process was ended).
  void forget();
  // Drops the kept rows of the process `pid`, which has ended; the other rows stay kept for as
  // long as the scan would have been. A scan under way, begun before the process ended, is not
  // kept.
  void drop_process(std::uint32_t pid);

 private:
  // Runs the tools. Entered with `lock` held on `mutex_`, which is let go while they run and on
  // return. The scan as it was kept (or would have been, had no `forget` overtaken it).
  core::Result<KeptScan> run(std::unique_lock<std::mutex>& lock);
  // Whether a scan is kept and younger than `max_age`; entered with `mutex_` held.
  bool kept_is_fresh() const;

  struct Kept {
    KeptScan scan;
    core::MonotonicInstant taken_at;
  };

  ScanFunction scan_;
  core::MonotonicDuration max_age_;
  core::MonotonicClock clock_;
  std::mutex mutex_;
  std::condition_variable scan_ended_;
  int running_ = 0;  // scans under way
  std::optional<Kept> kept_;
  // Counts `forget` and `drop_process` calls, so that a scan begun before one is not kept.
  std::uint64_t generation_ = 0;
};

}  // namespace tarnwick::desktop
