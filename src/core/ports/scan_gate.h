#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/ports/scanner.h"
#include "core/ports/socket_table.h"
#include "core/system/pinned_process.h"

// When a tick must run the scanner's tools. `lsof` stats every descriptor of every process it
// may read, so on a desktop whose programs hold tens of thousands of descriptors one scan costs
// half a second of CPU; the kernel's socket tables cost a fraction of a millisecond. A tick
// whose serving sockets and holders are those of the last full scan reuses that scan's rows and
// refreshes only what changes on its own: the holders' CPU share and memory.
namespace tarnwick::core {

// The longest a tick goes on reusing one full scan: what the tables cannot show (a socket that
// a holder passes to a child it forks later, a holder that runs another program) shows by then.
inline constexpr std::chrono::minutes kFullScanMaxAge{5};

// What the last full scan saw.
struct FullScanMark {
  std::vector<ListeningSocket> sockets;  // the tables read right before its tools ran
  std::vector<ProcessIdentity> holders;  // the processes of its rows, each once, by pid
  MonotonicInstant taken_at;
};

// Why a tick runs the tools; `None` reuses the last rows.
enum class FullScanReason { None, First, CacheOff, TablesUnreadable, SocketsChanged, HolderChanged, Due };

// The decision of one tick. `sockets` are the tables now (none when they could not be read);
// `holders` the processes now under the pids of `last->holders`, in the same order, each with
// no start time when it has ended. TCP connections and UDP sockets with a peer are not in the
// tables, so they never count.
FullScanReason full_scan_reason(const std::optional<FullScanMark>& last, bool cache_enabled,
                                const std::optional<std::vector<ListeningSocket>>& sockets,
                                std::span<const ProcessIdentity> holders, MonotonicInstant now);

// The scan of a loop that ticks: a `Scanner` (its cache off) whose tools run only when
// `full_scan_reason` says so; the rows are those that running them would give. Calls are
// serialised, so a call that comes while another runs the tools reuses their result.
class GatedScanner {
 public:
  explicit GatedScanner(Scanner scanner, MonotonicClock clock = real_clock());

  // The last full scan's rows with the holders' CPU share and memory read now, or a new full
  // scan. `cache_enabled` is the settings' switch: off, every call runs the tools. Fails as
  // `Scanner::scan`; a failed scan keeps the last one. Blocks the calling thread.
  Result<std::vector<PortView>> scan(bool cache_enabled);

 private:
  Scanner scanner_;
  MonotonicClock clock_;
  std::mutex mutex_;
  std::optional<FullScanMark> last_;
  std::vector<PortView> rows_;
  bool tables_failed_ = false;  // the tables' failure was logged and has not passed since
};

}  // namespace tarnwick::core
