#include "core/ports/scan_gate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"
#include "core/ports/port_rows.h"
#include "core/system/proc_table.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";
std::chrono::nanoseconds to_nanoseconds(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// The CPU time of the calling thread (what the kernel spends listing sockets is counted there)
// and of the children this process has reaped (the tools).
struct CpuTimes {
  std::chrono::nanoseconds thread{};
  std::chrono::nanoseconds children{};

  static CpuTimes now() {
    CpuTimes times;
    times.thread = thread_cpu_time();
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    times.children = to_nanoseconds(children.ru_utime) + to_nanoseconds(children.ru_stime);
    return times;
  }
  std::chrono::nanoseconds since(const CpuTimes& earlier) const {
    return thread - earlier.thread + children - earlier.children;
  }
};

// How many processes that held a serving socket lately a search reads before the others: a
// program that opens and closes a listener again and again is found at its next one there.
constexpr std::size_t kFormerHolders = 16;

// The processes of `rows`, each once, by pid, with the program the rows show and the serving
// sockets (`serving`) that `known` holds of them.
std::vector<HolderState> holders_of(const std::vector<PortView>& rows, const std::vector<std::uint64_t>& serving,
                                    const std::map<std::uint32_t, HeldSockets>& known) {
  std::vector<const PortView*> firsts;
  firsts.reserve(rows.size());
  for (const PortView& row : rows) firsts.push_back(&row);
  std::stable_sort(firsts.begin(), firsts.end(),
                   [](const PortView* a, const PortView* b) { return a->process.pid < b->process.pid; });
  firsts.erase(std::unique(firsts.begin(), firsts.end(),
                           [](const PortView* a, const PortView* b) { return a->process.pid == b->process.pid; }),
               firsts.end());
  std::vector<HolderState> holders;
  holders.reserve(firsts.size());
  for (const PortView* row : firsts) {
    const ProcessInfo& process = row->process;
    HolderState holder{
        {process.pid, process.start_time}, std::nullopt, {process.name, process.exe_path, process.cmdline}};
    const auto held = known.find(process.pid);
    if (process.start_time && held != known.end()) holder.serving = held_inodes(held->second, serving);
    holders.push_back(std::move(holder));
  }
  return holders;
}

const ProcessUsage* usage_of(const std::vector<ProcessUsage>& usage, std::uint32_t pid) {
  const auto found = std::lower_bound(usage.begin(), usage.end(), pid,
                                      [](const ProcessUsage& u, std::uint32_t p) { return u.pid < p; });
  return found != usage.end() && found->pid == pid ? &*found : nullptr;
}

// The elements of `all` that are not in `some`, both sorted.
template <typename T>
std::vector<T> without(const std::vector<T>& all, const std::vector<T>& some) {
  std::vector<T> rest;
  std::set_difference(all.begin(), all.end(), some.begin(), some.end(), std::back_inserter(rest));
  return rest;
}

}  // namespace

std::vector<ListeningSocket> counted_sockets(std::vector<ListeningSocket> sockets, std::uint32_t euid) {
  if (euid != 0) std::erase_if(sockets, [euid](const ListeningSocket& socket) { return socket.uid != euid; });
  return sockets;
}

FullScanReason full_scan_reason(const std::optional<FullScanMark>& last, bool cache_enabled,
                                const std::optional<std::vector<ListeningSocket>>& sockets,
                                std::span<const HolderState> holders, bool descendant_holds, MonotonicInstant now) {
  if (!cache_enabled) return FullScanReason::CacheOff;
  if (!sockets) return FullScanReason::TablesUnreadable;
  if (!last) return FullScanReason::First;
  if (*sockets != last->sockets) return FullScanReason::SocketsChanged;
  // A row without a start time names a process that had gone by the time the scan read it.
  const bool same_holders = std::equal(holders.begin(), holders.end(), last->holders.begin(), last->holders.end(),
                                       [](const HolderState& now_seen, const HolderState& then) {
                                         return then.identity.start_time && now_seen.identity == then.identity;
                                       });
  if (!same_holders) return FullScanReason::HolderChanged;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    // A holder that could not be read then is compared with what can be read of it now, so
    // that one that stays unreadable does not run the tools on every tick.
    if (holders[i].serving != last->holders[i].serving) return FullScanReason::HolderSocketsChanged;
  }
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (holders[i].program != last->holders[i].program) return FullScanReason::ProgramChanged;
  }
  if (descendant_holds) return FullScanReason::DescendantHolds;
  if (now - last->taken_at >= last->max_age) return FullScanReason::Due;
  return FullScanReason::None;
}

ScanStep step_for(FullScanReason reason) {
  switch (reason) {
    case FullScanReason::None:
      return ScanStep::Reuse;
    case FullScanReason::CacheOff:
    case FullScanReason::TablesUnreadable:
      return ScanStep::Tools;
    case FullScanReason::First:
    case FullScanReason::Due:
      return ScanStep::Walk;
    case FullScanReason::SocketsChanged:
    case FullScanReason::HolderChanged:
    case FullScanReason::HolderSocketsChanged:
    case FullScanReason::ProgramChanged:
    case FullScanReason::DescendantHolds:
      break;
  }
  return ScanStep::Resolve;
}

GatedScanner::GatedScanner(Scanner scanner, MonotonicClock clock, SocketTables tables, ProcessLister list_processes)
    : scanner_(std::move(scanner)),
      clock_(std::move(clock)),
      tables_(std::move(tables)),
      list_processes_(std::move(list_processes)) {}

std::optional<std::vector<ListeningSocket>> GatedScanner::tables(MonotonicInstant now) {
  auto read = tables_.read(now);
  // What made a failed step costly (a full table under a flood, which lsof reads too) has passed.
  if (tables_.take_cause_passed()) retry_at_ = now;
  if (!read) {
    if (!tables_failed_) {
      log::warn(kLogTarget,
                "Cannot read the kernel's socket tables, so every scan runs lsof: " + read.error().to_string());
      tables_failed_ = true;
    }
    return std::nullopt;
  }
  tables_failed_ = false;
  return std::move(*read);
}

Result<std::vector<PortView>> GatedScanner::scan(bool cache_enabled) {
  std::lock_guard lock(mutex_);
  const MonotonicInstant now = clock_();
  std::optional<std::vector<ListeningSocket>> tables;
  if (cache_enabled) tables = this->tables(now);
  std::optional<std::vector<ListeningSocket>> counted;
  if (tables) counted = counted_sockets(*tables, static_cast<std::uint32_t>(::geteuid()));
  HolderSearch search(tables ? inodes_of(*tables) : std::vector<std::uint64_t>{});
  const std::vector<std::uint64_t>& serving = search.serving();
  std::vector<ProcessUsage> usage;
  std::vector<HolderState> holders;
  bool family_holds = false;
  if (counted && last_) {
    std::vector<std::uint32_t> pids;
    pids.reserve(last_->holders.size());
    for (const HolderState& holder : last_->holders) pids.push_back(holder.identity.pid);
    usage = read_process_usage(pids);
    const ProcTable programs = ProcTable::read(pids);
    holders.reserve(pids.size());
    for (const std::uint32_t pid : pids) {
      HolderState& holder = holders.emplace_back();
      holder.identity.pid = pid;
      const ProcessUsage* now = usage_of(usage, pid);
      const ProcessRecord* record = programs.find(pid);
      // A zombie still has its entry, but no longer holds a socket.
      if (now == nullptr || is_ended_state(now->state) || record == nullptr || record->start_time != now->start_time) {
        continue;
      }
      holder.identity.start_time = now->start_time;
      // Most ticks find the descriptors as the last look did, which costs a look at each
      // serving one; any difference reads the holder's descriptors whole.
      const auto was = known_.find(pid);
      if (was != known_.end() && still_held(pid, was->second)) {
        holder.serving = held_inodes(was->second, serving);
      } else if (const auto& held = search.read(pid)) {
        holder.serving = held_inodes(*held, serving);
      }
      holder.program = {record->name, record->exe_path, record->cmdline};
    }
    for (const std::uint32_t descendant : descendants_of(pids)) {
      const auto& held = search.read(descendant);
      if (held && !held->serving.empty()) family_holds = true;
    }
  }

  switch (step_for(full_scan_reason(last_, cache_enabled, counted, holders, family_holds, now))) {
    case ScanStep::Reuse:
      for (PortView& row : rows_) {
        // Every holder was read alive just now.
        if (const ProcessUsage* now = usage_of(usage, row.process.pid)) {
          row.cpu_usage = now->ps_cpu_usage;
          row.memory_bytes = now->memory_bytes;
        }
      }
      rows_shown_ = !rows_.empty();
      return rows_;
    case ScanStep::Tools:
      return guarded(now, [this] { return run_tools(); });
    case ScanStep::Walk:
      return guarded(now, [&] { return walk(now, *tables, std::move(*counted)); });
    case ScanStep::Resolve:
      break;
  }
  return guarded(now, [&] { return resolve(*tables, std::move(*counted), holders, search); });
}

Result<std::vector<PortView>> GatedScanner::guarded(MonotonicInstant now,
                                                    const std::function<Result<std::vector<PortView>>()>& step) {
  if (failure_ && now < retry_at_) return fail(*failure_);
  const CpuTimes cpu_before = CpuTimes::now();
  auto rows = step();
  const std::chrono::nanoseconds cost = CpuTimes::now().since(cpu_before);
  if (!rows) {
    failure_ = rows.error();
    retry_at_ = now + spacing_after(cost);
    if (!scans_failed_ && !scanner_.cancelled()) {
      // The callers keep the rows of the last scan that succeeded, if it had any.
      log::error(kLogTarget,
                 (rows_shown_ ? "Scan failed, the last rows stand until a scan succeeds: " : "Scan failed: ") +
                     rows.error().to_string());
      scans_failed_ = true;
    }
    return fail(std::move(rows).error());
  }
  failure_.reset();
  if (scans_failed_) {
    log::info(kLogTarget, "Scans succeed again");
    scans_failed_ = false;
  }
  rows_shown_ = !rows->empty();
  return rows;
}

Result<std::vector<PortView>> GatedScanner::run_tools() {
  auto scanned = scanner_.scan();
  if (!scanned) return scanned;
  // Without the tables nothing tells what changed since, so the next readable tick walks.
  last_.reset();
  rows_.clear();
  known_.clear();
  unresolved_.clear();
  return scanned;
}

Result<std::vector<PortView>> GatedScanner::walk(MonotonicInstant now, const std::vector<ListeningSocket>& tables,
                                                 std::vector<ListeningSocket> counted) {
  const CpuTimes cpu_before = CpuTimes::now();
  auto listing = list_processes_();
  if (!listing) return fail(Error::scan_failed("cannot list the processes: " + listing.error().to_string()));
  HolderSearch search(inodes_of(tables));
  for (const std::uint32_t pid : *listing) {
    // A walk reads thousands of descriptors; a service that stops does not wait for it.
    if (scanner_.cancelled()) return fail(Error::scan_failed("scan cancelled"));
    search.read(pid);
  }
  known_.clear();
  take_reads(search);
  std::vector<std::uint64_t> held;
  for (const auto& [pid, sockets] : known_) {
    const std::vector<std::uint64_t> inodes = held_inodes(sockets, search.serving());
    held.insert(held.end(), inodes.begin(), inodes.end());
  }
  std::sort(held.begin(), held.end());
  unresolved_ = without(inodes_of(counted), held);
  seen_ = std::move(*listing);
  build_rows(tables);
  last_ = FullScanMark{std::move(counted), holders_of(rows_, search.serving(), known_), now,
                       std::max<MonotonicDuration>(kFullScanMaxAge, spacing_after(CpuTimes::now().since(cpu_before)))};
  return rows_;
}

Result<std::vector<PortView>> GatedScanner::resolve(const std::vector<ListeningSocket>& tables,
                                                    std::vector<ListeningSocket> counted,
                                                    std::span<const HolderState> holders, HolderSearch& search) {
  const std::vector<std::uint64_t>& serving = search.serving();
  for (const HolderState& holder : holders) {
    if (!holder.identity.start_time) known_.erase(holder.identity.pid);
  }
  take_reads(search);
  // The counted sockets that no holder holds: new ones, and those a holder let go of (handed
  // over, or left to a child when it ended). One that was looked for in vain before is left
  // for the walk.
  const std::vector<std::uint64_t> wanted = inodes_of(counted);
  std::vector<std::uint64_t> held;
  for (const auto& [pid, sockets] : known_) {
    const std::vector<std::uint64_t> inodes = held_inodes(sockets, serving);
    held.insert(held.end(), inodes.begin(), inodes.end());
  }
  std::sort(held.begin(), held.end());
  std::vector<std::uint64_t> still_unresolved;
  std::set_intersection(unresolved_.begin(), unresolved_.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(still_unresolved));
  unresolved_ = without(still_unresolved, held);
  const std::vector<std::uint64_t> unheld = without(without(wanted, held), unresolved_);
  if (!unheld.empty()) {
    auto listing = list_processes_();
    if (!listing) return fail(Error::scan_failed("cannot list the processes: " + listing.error().to_string()));
    SearchPlaces places;
    places.first = without(*listing, seen_);
    places.then = former_;
    for (const auto& [pid, sockets] : known_) places.then.push_back(pid);
    const std::vector<std::uint32_t> former_families = descendants_of(former_);
    places.then.insert(places.then.end(), former_families.begin(), former_families.end());
    std::vector<std::uint64_t> left = search.find(unheld, places);
    if (!left.empty()) {
      // Not where it most likely is: the rest is read only for the sockets that still serve.
      left = still_serving(left, tables);
      // The newest first, as ids mostly rise with age: a program that keeps opening listeners
      // for moments is then read before its listener closes, and is looked at first from then on.
      left = search.find(left, SearchPlaces{{}, {}, {listing->rbegin(), listing->rend()}});
    }
    take_reads(search);
    std::vector<std::uint64_t> unresolved;
    std::set_union(unresolved_.begin(), unresolved_.end(), left.begin(), left.end(), std::back_inserter(unresolved));
    unresolved_ = std::move(unresolved);
    seen_ = std::move(*listing);
  }
  // A holder left with no serving socket has no rows.
  for (auto holder = known_.begin(); holder != known_.end();) {
    const std::uint32_t pid = holder->first;
    ++holder;
    if (held_inodes(known_.at(pid), serving).empty()) forget(pid);
  }
  build_rows(tables);
  last_->sockets = std::move(counted);
  last_->holders = holders_of(rows_, serving, known_);
  return rows_;
}

void GatedScanner::take_reads(const HolderSearch& search) {
  for (const auto& [pid, held] : search.reads()) {
    if (held && !held->serving.empty()) {
      known_.insert_or_assign(pid, *held);
    } else {
      forget(pid);
    }
  }
}

void GatedScanner::forget(std::uint32_t pid) {
  if (known_.erase(pid) == 0) return;
  std::erase(former_, pid);
  former_.insert(former_.begin(), pid);
  if (former_.size() > kFormerHolders) former_.pop_back();
}

void GatedScanner::build_rows(const std::vector<ListeningSocket>& tables) {
  const std::vector<LsofEntry> entries = held_entries(known_, tables);
  const std::vector<std::uint32_t> pids = pids_of(entries);
  const ProcTable table = ProcTable::read(pids);
  std::unordered_map<std::uint32_t, float> figures;
  for (const ProcessUsage& usage : read_process_usage(pids)) figures.emplace(usage.pid, usage.ps_cpu_usage);
  rows_ = port_rows(entries, table, figures);
}

}  // namespace tarnwick::core
