#include "core/ports/scan_gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/base/log.h"
#include "core/system/proc_table.h"
#include "core/system/socket_inodes.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";
// A step spaced by less than this runs on every tick of the loops.
constexpr std::chrono::seconds kLoopTick{2};

// How long to wait after a step that cost `cost` before it runs again (see `kCostlyStepSpacing`).
MonotonicDuration spacing_after(std::chrono::nanoseconds cost) {
  const auto spacing = std::chrono::duration_cast<MonotonicDuration>(cost * kCostlyStepSpacing);
  return spacing > kLoopTick ? spacing : MonotonicDuration::zero();
}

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
    timespec thread{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    times.thread = std::chrono::seconds(thread.tv_sec) + std::chrono::nanoseconds(thread.tv_nsec);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    times.children = to_nanoseconds(children.ru_utime) + to_nanoseconds(children.ru_stime);
    return times;
  }
  std::chrono::nanoseconds since(const CpuTimes& earlier) const {
    return thread - earlier.thread + children - earlier.children;
  }
};

// `inodes` sorted, each once.
std::vector<std::uint64_t> sorted_once(std::vector<std::uint64_t> inodes) {
  std::sort(inodes.begin(), inodes.end());
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  return inodes;
}

// The inodes of `sockets`, sorted, each once.
std::vector<std::uint64_t> inodes_of(const std::vector<ListeningSocket>& sockets) {
  std::vector<std::uint64_t> inodes;
  inodes.reserve(sockets.size());
  for (const ListeningSocket& socket : sockets) inodes.push_back(socket.inode);
  return sorted_once(std::move(inodes));
}

// The serving sockets (`serving`, sorted) among the descriptors of `pid`, read whole, with how
// many descriptors it had open; none when they cannot be read.
std::optional<HeldSockets> read_held(std::uint32_t pid, const std::vector<std::uint64_t>& serving) {
  HeldSockets held{{}, open_descriptor_count(pid)};
  auto sockets = socket_descriptors(pid);
  if (!sockets) return std::nullopt;
  for (const SocketDescriptor& socket : *sockets) {
    if (std::binary_search(serving.begin(), serving.end(), socket.inode)) held.serving.push_back(socket);
  }
  return held;
}

// Whether `pid` holds what `known` found, looked at through those descriptors alone: each still
// names its socket, and as many descriptors are open as then, so that none was added (a socket
// handed over by another holder). Where the kernel does not count them, never.
bool still_held(std::uint32_t pid, const HeldSockets& known) {
  if (!known.open || open_descriptor_count(pid) != known.open) return false;
  return std::all_of(known.serving.begin(), known.serving.end(),
                     [pid](const SocketDescriptor& socket) { return socket_inode_at(pid, socket.fd) == socket.inode; });
}

// The inodes of `held` among `serving` (sorted), sorted, each once.
std::vector<std::uint64_t> serving_inodes(const HeldSockets& held, const std::vector<std::uint64_t>& serving) {
  std::vector<std::uint64_t> inodes;
  for (const SocketDescriptor& socket : held.serving) {
    if (std::binary_search(serving.begin(), serving.end(), socket.inode)) inodes.push_back(socket.inode);
  }
  return sorted_once(std::move(inodes));
}

// The processes of `rows`, each once, by pid, with the program the rows show and the serving
// sockets (`serving`) they hold now, read whole into `known`.
std::vector<HolderState> holders_of(const std::vector<PortView>& rows, const std::vector<std::uint64_t>& serving,
                                    std::unordered_map<std::uint32_t, HeldSockets>& known) {
  std::vector<const PortView*> firsts;
  firsts.reserve(rows.size());
  for (const PortView& row : rows) firsts.push_back(&row);
  std::stable_sort(firsts.begin(), firsts.end(),
                   [](const PortView* a, const PortView* b) { return a->process.pid < b->process.pid; });
  firsts.erase(std::unique(firsts.begin(), firsts.end(),
                           [](const PortView* a, const PortView* b) { return a->process.pid == b->process.pid; }),
               firsts.end());
  known.clear();
  std::vector<HolderState> holders;
  holders.reserve(firsts.size());
  for (const PortView* row : firsts) {
    const ProcessInfo& process = row->process;
    HolderState holder{
        {process.pid, process.start_time}, std::nullopt, {process.name, process.exe_path, process.cmdline}};
    if (process.start_time) {
      if (auto held = read_held(process.pid, serving)) {
        holder.serving = serving_inodes(*held, serving);
        known.emplace(process.pid, std::move(*held));
      }
    }
    holders.push_back(std::move(holder));
  }
  return holders;
}

const ProcessUsage* usage_of(const std::vector<ProcessUsage>& usage, std::uint32_t pid) {
  const auto found = std::lower_bound(usage.begin(), usage.end(), pid,
                                      [](const ProcessUsage& u, std::uint32_t p) { return u.pid < p; });
  return found != usage.end() && found->pid == pid ? &*found : nullptr;
}

// The children of every thread of `pid`; none when it has ended.
std::vector<std::uint32_t> children_of(std::uint32_t pid) {
  std::vector<std::uint32_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  std::string text;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/children");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (const char* at = text.data(); at < text.data() + text.size();) {
      std::uint32_t child = 0;
      const auto [end, error] = std::from_chars(at, text.data() + text.size(), child);
      if (error == std::errc()) children.push_back(child);
      at = end == at ? at + 1 : end;
    }
  }
  ::closedir(dir);
  return children;
}

// Whether a descendant of the holders `pids` (sorted) that is not one of them holds one of the
// serving sockets `serving` (sorted). A descendant whose descriptors cannot be read is not one
// that lsof could list either.
bool descendant_holds(const std::vector<std::uint32_t>& pids, const std::vector<std::uint64_t>& serving) {
  std::unordered_set<std::uint32_t> seen(pids.begin(), pids.end());
  std::vector<std::uint32_t> pending;
  for (const std::uint32_t pid : pids) {
    const std::vector<std::uint32_t> children = children_of(pid);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  while (!pending.empty()) {
    const std::uint32_t pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    if (auto held = socket_inodes(pid)) {
      std::vector<std::uint64_t> both;
      std::set_intersection(held->begin(), held->end(), serving.begin(), serving.end(), std::back_inserter(both));
      if (!both.empty()) return true;
    }
    const std::vector<std::uint32_t> children = children_of(pid);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return false;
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

GatedScanner::GatedScanner(Scanner scanner, MonotonicClock clock, TableReader read_tables)
    : scanner_(std::move(scanner)), clock_(std::move(clock)), read_tables_(std::move(read_tables)) {}

std::optional<std::vector<ListeningSocket>> GatedScanner::tables(MonotonicInstant now) {
  if (tables_ && now < tables_due_) return tables_;
  const CpuTimes started = CpuTimes::now();
  auto read = read_tables_();
  const MonotonicDuration spacing = spacing_after(CpuTimes::now().since(started));
  tables_due_ = now + spacing;
  if (const bool costly = spacing > MonotonicDuration::zero(); costly != tables_costly_) {
    tables_costly_ = costly;
    if (costly) {
      log::warn(kLogTarget,
                "Reading the kernel's socket tables is costly (some program holds very many sockets), "
                "so they are read again only after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(spacing).count()) + " s");
    } else {
      log::info(kLogTarget, "The kernel's socket tables are read on every tick again");
    }
  }
  if (read) {
    tables_ = std::move(*read);
    tables_failed_ = false;
  } else {
    tables_.reset();
    if (!tables_failed_) {
      log::warn(kLogTarget,
                "Cannot read the kernel's socket tables, so every scan runs lsof: " + read.error().to_string());
      tables_failed_ = true;
    }
  }
  return tables_;
}

Result<std::vector<PortView>> GatedScanner::scan(bool cache_enabled) {
  std::lock_guard lock(mutex_);
  const MonotonicInstant now = clock_();
  std::optional<std::vector<ListeningSocket>> tables;
  if (cache_enabled) tables = this->tables(now);
  std::optional<std::vector<ListeningSocket>> counted;
  std::vector<std::uint64_t> serving;
  if (tables) {
    counted = counted_sockets(*tables, static_cast<std::uint32_t>(::geteuid()));
    serving = inodes_of(*tables);
  }
  std::vector<ProcessUsage> usage;
  std::vector<HolderState> holders;
  bool family_holds = false;
  // The holders are looked at only when the tables alone would let the rows stand.
  if (counted && last_ && *counted == last_->sockets) {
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
        holder.serving = serving_inodes(was->second, serving);
      } else if (auto held = read_held(pid, serving)) {
        holder.serving = serving_inodes(*held, serving);
        known_.insert_or_assign(pid, std::move(*held));
      }
      holder.program = {record->name, record->exe_path, record->cmdline};
    }
    if (holders == last_->holders) family_holds = descendant_holds(pids, serving);
  }

  if (full_scan_reason(last_, cache_enabled, counted, holders, family_holds, now) == FullScanReason::None) {
    for (PortView& row : rows_) {
      // Every holder was read alive just now.
      if (const ProcessUsage* now = usage_of(usage, row.process.pid)) {
        row.cpu_usage = now->ps_cpu_usage;
        row.memory_bytes = now->memory_bytes;
      }
    }
    return rows_;
  }

  if (failure_ && now < retry_at_) return fail(*failure_);
  const CpuTimes cpu_before = CpuTimes::now();
  auto scanned = scanner_.scan();
  const std::chrono::nanoseconds cost = CpuTimes::now().since(cpu_before);
  if (!scanned) {
    failure_ = scanned.error();
    retry_at_ = now + spacing_after(cost);
    if (!scans_failed_ && !scanner_.cancelled()) {
      log::error(kLogTarget, "Scan failed, the last rows stand until a scan succeeds: " + scanned.error().to_string());
      scans_failed_ = true;
    }
    return fail(std::move(scanned).error());
  }
  failure_.reset();
  if (scans_failed_) {
    log::info(kLogTarget, "Scans succeed again");
    scans_failed_ = false;
  }
  if (counted) {
    last_ = FullScanMark{std::move(*counted), holders_of(*scanned, serving, known_), now,
                         std::max<MonotonicDuration>(kFullScanMaxAge, spacing_after(cost))};
    rows_ = *scanned;
  } else {
    last_.reset();
    rows_.clear();
  }
  return scanned;
}

}  // namespace tarnwick::core
