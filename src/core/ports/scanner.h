#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/system/subprocess.h"

// Which processes hold which listening TCP ports and which UDP ports right now, from two
// `lsof` runs, the process information layer and `ps`. The three tools run at the same time.
// The desktop application's background loop and the service's refresh run them only where the
// kernel's socket tables cannot be read, or with the cache off (`GatedScanner`, scan_gate.h);
// elsewhere they build the same rows from the tables and /proc, and this scan is the reference
// those rows are held to.
namespace tarnwick::core {

// How long one run of `lsof` or `ps` may take. A tool that hangs (lsof does on an unreachable
// network mount) is killed then. An lsof run cut short so, or by a signal, fails the scan; a
// `ps` run cut short only leaves the CPU shares to the process table.
inline constexpr std::chrono::milliseconds kToolTimeout{30000};

struct ScannerSettings {
  std::chrono::milliseconds cache_ttl{2000};
  bool cache_enabled = true;
  std::chrono::milliseconds tool_timeout = kToolTimeout;
};

class Scanner {
 public:
  // `clock` gives the monotonic instants that the cache compares; tests pass their own. Once
  // `cancellation` (when given) was cancelled, a scan under way kills its tools at once and
  // fails, and every later scan fails without running any: a service that stops does not wait
  // out a slow lsof.
  explicit Scanner(ScannerSettings settings, MonotonicClock clock = real_clock(),
                   std::optional<subprocess::Cancellation> cancellation = std::nullopt);

  // The listening TCP entries followed by the UDP entries, each in `lsof`'s line order, that
  // pass `filter`: one `PortView` per (pid, port, protocol), with the process details (start
  // time included) of one process-table snapshot and the CPU figures of one `ps` run. With the
  // cache on, a list stored less than `cache_ttl` ago answers without running any tool
  // (filtered anew). Fails with `ScanFailed`: "failed to run lsof: " + the system's text when
  // `lsof` cannot be started, "scan cancelled" once the cancellation came, or the reason when a
  // run was cut short (`kToolTimeout`). Blocks the calling thread while the tools run; may be
  // called from several threads at once. Copies of a scanner share one cache.
  Result<std::vector<PortView>> scan(const std::optional<PortFilter>& filter = std::nullopt) const;

  // Copies of the entries that pass `filter` (all without one), in their order.
  static std::vector<PortView> apply_filter(const std::vector<PortView>& ports,
                                            const std::optional<PortFilter>& filter);

  const ScannerSettings& settings() const { return settings_; }
  // Whether its cancellation came: scans fail from then on, and that is no fault to report.
  bool cancelled() const { return cancellation_ && cancellation_->cancelled(); }

 private:
  struct CacheSlot;

  ScannerSettings settings_;
  MonotonicClock clock_;
  std::optional<subprocess::Cancellation> cancellation_;
  std::shared_ptr<CacheSlot> cache_;
};

// The entry that `scan` lists first on `port`, whatever its transport and address: the first
// TCP entry on it, else the first UDP one. Its `lsof` runs select that port alone, and the UDP
// run starts only when no TCP socket listens on it; `ps` does not run, so `cpu_usage` is the
// process table's figure. Both runs end within `tool_timeout` of the call. Nothing when no
// socket holds the port. Fails as `scan`; uses no cache. Blocks the calling thread while the
// tools run.
Result<std::optional<PortView>> scan_port(std::uint16_t port, std::chrono::milliseconds tool_timeout = kToolTimeout);

}  // namespace tarnwick::core
