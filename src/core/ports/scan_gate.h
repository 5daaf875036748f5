#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/ports/scanner.h"
#include "core/ports/socket_table.h"
#include "core/system/pinned_process.h"
#include "core/system/socket_inodes.h"

// When a tick must run the scanner's tools. `lsof` stats every descriptor of every process it
// may read, so on a desktop whose programs hold tens of thousands of descriptors one scan costs
// half a second of CPU; the kernel's socket tables cost a fraction of a millisecond. A tick
// whose serving sockets are those of the last full scan checks what it would reuse, at the cost
// of the holders and their descendants alone: every holder still holds, among its descriptors,
// the serving sockets it held then, and still runs the program its rows show; no descendant of
// a holder that has no row holds a serving socket. Then it reuses that scan's rows and refreshes
// only what changes on its own: the holders' CPU share and memory.
namespace tarnwick::core {

// The longest a tick goes on reusing one full scan. What the checks cannot see shows by then: a
// socket that a holder passes over a Unix socket to a process outside the holders' families
// while it keeps its own copy (the rows still name a true holder, the receiver is missing).
inline constexpr std::chrono::minutes kFullScanMaxAge{5};

// A step whose cost the machine's state sets waits this many times its cost before it runs
// again, once that is longer than a tick of the loops (2 s), so that each such step takes at
// most 1% of a core: a read of the socket tables, which another user can fill (97,500 UDP
// sockets on one port take the kernel seconds to list, and 30 ms even from another network),
// a full scan due by age (lsof then reads those tables too), and a full scan that failed (an
// lsof cut short by its bound spent its CPU for nothing). The ticks in between check the holders
// against the last read of the tables, or answer the failure.
inline constexpr int kCostlyStepSpacing = 100;

// What the rows show of a process's program: as lsof and ps would show it.
struct ProgramIdentity {
  std::string name;
  std::optional<std::string> exe_path;
  std::vector<std::string> cmdline;

  friend bool operator==(const ProgramIdentity&, const ProgramIdentity&) = default;
};

// A holder of the rows as one look saw it.
struct HolderState {
  // No start time when it has ended (or, in a full scan's mark, had ended when the scan read it).
  ProcessIdentity identity;
  // The inodes of the serving sockets among its descriptors, sorted; none when its descriptors
  // cannot be read (another user's or a privileged process).
  std::optional<std::vector<std::uint64_t>> serving;
  ProgramIdentity program;

  friend bool operator==(const HolderState&, const HolderState&) = default;
};

// What one read of a holder's descriptors found: the serving sockets among them by descriptor,
// and how many it had open (absent where the kernel does not count them).
struct HeldSockets {
  std::vector<SocketDescriptor> serving;
  std::optional<std::uint64_t> open;
};

// What the last full scan saw.
struct FullScanMark {
  std::vector<ListeningSocket> sockets;  // the compared tables (`counted_sockets`) read right before its tools ran
  std::vector<HolderState> holders;      // the processes of its rows, each once, by pid
  MonotonicInstant taken_at;
  // When the next full scan is due by age: `kFullScanMaxAge`, or longer after a costly scan.
  MonotonicDuration max_age = kFullScanMaxAge;
};

// Why a tick runs the tools; `None` reuses the last rows.
enum class FullScanReason {
  None,
  First,
  CacheOff,
  TablesUnreadable,
  SocketsChanged,
  HolderChanged,         // a holder ended, or its pid names another process
  HolderSocketsChanged,  // a holder holds other serving sockets than it did, or can be read no longer
  ProgramChanged,        // a holder runs another program (an exec), or shows another command line
  DescendantHolds,       // a descendant of a holder that has no row holds a serving socket
  Due,
};

// The sockets of `sockets` that the comparison counts for a process of the effective user
// `euid`: every one for root, else those that user owns. Another user's sockets change no row
// that such a process's lsof could list, as it cannot read that user's processes.
std::vector<ListeningSocket> counted_sockets(std::vector<ListeningSocket> sockets, std::uint32_t euid);

// The decision of one tick. `sockets` are the compared tables now (none when they could not be
// read); `holders` the processes now under the pids of `last->holders`, in the same order;
// `descendant_holds` whether a descendant of a holder without a row of its own holds a serving
// socket. TCP connections and UDP sockets with a peer are not in the tables, so they never count.
FullScanReason full_scan_reason(const std::optional<FullScanMark>& last, bool cache_enabled,
                                const std::optional<std::vector<ListeningSocket>>& sockets,
                                std::span<const HolderState> holders, bool descendant_holds, MonotonicInstant now);

// The scan of a loop that ticks: a `Scanner` (its cache off) whose tools run only when
// `full_scan_reason` says so; the rows are those that running them would give. Calls are
// serialised, so a call that comes while another runs the tools reuses their result.
class GatedScanner {
 public:
  using TableReader = std::function<Result<std::vector<ListeningSocket>>()>;

  // `read_tables` reads the kernel's serving sockets; tests pass their own.
  explicit GatedScanner(Scanner scanner, MonotonicClock clock = real_clock(),
                        TableReader read_tables = read_listening_sockets);

  // The last full scan's rows with the holders' CPU share and memory read now, or a new full
  // scan. `cache_enabled` is the settings' switch: off, every call runs the tools. Fails as
  // `Scanner::scan`; a failed scan keeps the last one. The first failure after a success is
  // logged, and so is the first success after failures, so that callers need not log each
  // failed tick. The tables and a failed scan are spaced by `kCostlyStepSpacing`. Blocks the
  // calling thread.
  Result<std::vector<PortView>> scan(bool cache_enabled);

 private:
  // The tables as last read, read anew once their spacing has passed; none when unreadable.
  std::optional<std::vector<ListeningSocket>> tables(MonotonicInstant now);

  Scanner scanner_;
  MonotonicClock clock_;
  TableReader read_tables_;
  std::mutex mutex_;
  std::optional<FullScanMark> last_;
  std::vector<PortView> rows_;
  std::unordered_map<std::uint32_t, HeldSockets> known_;  // the holders' descriptors, last read whole
  std::optional<std::vector<ListeningSocket>> tables_;
  MonotonicInstant tables_due_{};
  bool tables_costly_ = false;    // their spacing passed one tick, which was logged
  std::optional<Error> failure_;  // of the last scan, answered until `retry_at_`
  MonotonicInstant retry_at_{};
  bool tables_failed_ = false;  // the tables' failure was logged and has not passed since
  bool scans_failed_ = false;   // a failed scan was logged and no scan has succeeded since
};

}  // namespace tarnwick::core
