#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/holder_search.h"
#include "core/ports/models.h"
#include "core/ports/scanner.h"
#include "core/ports/socket_table.h"
#include "core/ports/socket_tables.h"
#include "core/ports/step_spacing.h"
#include "core/system/pinned_process.h"
#include "core/system/process_tree.h"

// What a tick of the loops does to give the rows that `lsof` would give, at the cost of what
// changed. `lsof` stats every descriptor of every process it may read, so on a desktop whose
// programs hold tens of thousands of descriptors one scan costs a second of CPU; the kernel's
// socket tables cost a fraction of a millisecond and name each serving socket by inode and
// owner. A tick whose serving sockets are those of the last look checks what it would reuse, at
// the cost of the holders and their descendants alone: every holder still holds, among its
// descriptors, the serving sockets it held then, and still runs the program its rows show; no
// descendant of a holder that has no row holds a serving socket. Then it reuses the last rows
// and refreshes only what changes on its own: the holders' CPU share and memory. A tick that
// finds a change resolves it from the descriptors that /proc shows: a new socket's holder is
// looked for where it most likely is (holder_search.h), a holder that changed is read anew,
// and the rows are rebuilt as lsof's lines would make them (port_rows.h).
namespace tarnwick::core {

// The longest a tick goes without a walk of every descriptor that may be read. What the checks
// cannot see shows by then: a socket that a holder passes over a Unix socket to a process
// outside the holders' families while it keeps its own copy (the rows still name a true holder,
// the receiver is missing), and a socket whose holder could not be read when it was looked for.
inline constexpr std::chrono::minutes kFullScanMaxAge{5};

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

// What the last look saw: the rows of the last walk of every descriptor with the changes that
// later ticks resolved.
struct FullScanMark {
  std::vector<ListeningSocket> sockets;  // the compared tables (`counted_sockets`) the rows were made for
  std::vector<HolderState> holders;      // the processes of its rows, each once, by pid
  MonotonicInstant taken_at;             // of the walk
  // When the next walk is due by age: `kFullScanMaxAge`, or longer after a costly walk.
  MonotonicDuration max_age = kFullScanMaxAge;
};

// Why a tick does more than reuse the last rows; `None` reuses them. `step_for` says what it does.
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

// What a tick does: reuse the last rows, resolve what changed from /proc, walk every
// descriptor that may be read, or run the scanner's tools.
enum class ScanStep { Reuse, Resolve, Walk, Tools };

// `CacheOff` and `TablesUnreadable` run the tools (the settings' switch, and no tables to tell
// what changed); `First` and `Due` walk; a change of sockets, holders or programs is resolved.
ScanStep step_for(FullScanReason reason);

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

// The scan of a loop that ticks: the rows that a `Scanner` (its cache off) would give, from the
// kernel's tables and /proc, with the scanner's tools run only where those cannot serve
// (`step_for`). Calls are serialised, so a call that comes while another looks reuses its result.
class GatedScanner {
 public:
  using ProcessLister = std::function<Result<std::vector<std::uint32_t>>()>;

  // `tables` reads the kernel's serving sockets, `list_processes` the processes whose
  // descriptors a walk reads (ascending); tests pass their own.
  explicit GatedScanner(Scanner scanner, MonotonicClock clock = real_clock(), SocketTables tables = SocketTables(),
                        ProcessLister list_processes = process_ids);

  // The last rows with the holders' CPU share and memory read now, or rows made anew.
  // `cache_enabled` is the settings' switch: off, every call runs the tools. Fails as
  // `Scanner::scan`, or with `ScanFailed` when /proc cannot be listed; a failed scan keeps the
  // last rows. The first failure after a success is logged, and so is the first success after
  // failures, so that callers need not log each failed tick. The tables, the walk and a failed
  // scan are spaced by `kCostlyStepSpacing`. Blocks the calling thread.
  Result<std::vector<PortView>> scan(bool cache_enabled);

 private:
  // The tables as `SocketTables` answers at `now`; none when unreadable. When the cause of
  // their cost has passed, a failed step runs again at once.
  std::optional<std::vector<ListeningSocket>> tables(MonotonicInstant now);

  // Runs `step`, one that may fail: a failure is answered until its spacing has passed, and
  // logged once until a step succeeds again.
  Result<std::vector<PortView>> guarded(MonotonicInstant now,
                                        const std::function<Result<std::vector<PortView>>()>& step);
  Result<std::vector<PortView>> run_tools();
  Result<std::vector<PortView>> walk(MonotonicInstant now, const std::vector<ListeningSocket>& tables,
                                     std::vector<ListeningSocket> counted);
  Result<std::vector<PortView>> resolve(const std::vector<ListeningSocket>& tables,
                                        std::vector<ListeningSocket> counted, std::span<const HolderState> holders,
                                        HolderSearch& search);
  // Takes what `search` read into `known_`.
  void take_reads(const HolderSearch& search);
  void forget(std::uint32_t pid);
  // `rows_` from `known_` and `tables`.
  void build_rows(const std::vector<ListeningSocket>& tables);

  Scanner scanner_;
  MonotonicClock clock_;
  SocketTables tables_;
  ProcessLister list_processes_;
  std::mutex mutex_;
  std::optional<FullScanMark> last_;
  std::vector<PortView> rows_;
  bool rows_shown_ = false;                     // the last answer had rows
  std::map<std::uint32_t, HeldSockets> known_;  // the holders' serving descriptors, last read whole
  std::vector<std::uint64_t> unresolved_;       // counted sockets that no process read held, sorted
  std::vector<std::uint32_t> seen_;             // the processes of the last listing
  std::vector<std::uint32_t> former_;           // lately holders, the latest first
  std::optional<Error> failure_;                // of the last scan, answered until `retry_at_`
  MonotonicInstant retry_at_{};
  bool tables_failed_ = false;  // the tables' failure was logged and has not passed since
  bool scans_failed_ = false;   // a failed scan was logged and no scan has succeeded since
};

}  // namespace tarnwick::core
