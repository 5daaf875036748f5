#include "core/ports/scan_gate.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/base/log.h"
#include "core/system/proc_table.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";

// The processes of `rows`, each once, by pid.
std::vector<ProcessIdentity> holders_of(const std::vector<PortView>& rows) {
  std::vector<ProcessIdentity> holders;
  holders.reserve(rows.size());
  for (const PortView& row : rows) holders.push_back({row.process.pid, row.process.start_time});
  std::sort(holders.begin(), holders.end(),
            [](const ProcessIdentity& a, const ProcessIdentity& b) { return a.pid < b.pid; });
  holders.erase(std::unique(holders.begin(), holders.end(),
                            [](const ProcessIdentity& a, const ProcessIdentity& b) { return a.pid == b.pid; }),
                holders.end());
  return holders;
}

const ProcessUsage* usage_of(const std::vector<ProcessUsage>& usage, std::uint32_t pid) {
  const auto found = std::lower_bound(usage.begin(), usage.end(), pid,
                                      [](const ProcessUsage& u, std::uint32_t p) { return u.pid < p; });
  return found != usage.end() && found->pid == pid ? &*found : nullptr;
}

}  // namespace

FullScanReason full_scan_reason(const std::optional<FullScanMark>& last, bool cache_enabled,
                                const std::optional<std::vector<ListeningSocket>>& sockets,
                                std::span<const ProcessIdentity> holders, MonotonicInstant now) {
  if (!cache_enabled) return FullScanReason::CacheOff;
  if (!sockets) return FullScanReason::TablesUnreadable;
  if (!last) return FullScanReason::First;
  if (*sockets != last->sockets) return FullScanReason::SocketsChanged;
  // A row without a start time names a process that had gone by the time the scan read it.
  const bool same_holders = std::equal(
      holders.begin(), holders.end(), last->holders.begin(), last->holders.end(),
      [](const ProcessIdentity& now_seen, const ProcessIdentity& then) { return then.start_time && now_seen == then; });
  if (!same_holders) return FullScanReason::HolderChanged;
  if (now - last->taken_at >= kFullScanMaxAge) return FullScanReason::Due;
  return FullScanReason::None;
}

GatedScanner::GatedScanner(Scanner scanner, MonotonicClock clock)
    : scanner_(std::move(scanner)), clock_(std::move(clock)) {}

Result<std::vector<PortView>> GatedScanner::scan(bool cache_enabled) {
  std::lock_guard lock(mutex_);
  std::optional<std::vector<ListeningSocket>> sockets;
  std::vector<ProcessUsage> usage;
  std::vector<ProcessIdentity> holders;
  if (cache_enabled) {
    auto read = read_listening_sockets();
    if (read) {
      sockets = std::move(*read);
      tables_failed_ = false;
    } else if (!tables_failed_) {
      log::warn(kLogTarget,
                "Cannot read the kernel's socket tables, so every scan runs lsof: " + read.error().to_string());
      tables_failed_ = true;
    }
  }
  if (sockets && last_) {
    std::vector<std::uint32_t> pids;
    pids.reserve(last_->holders.size());
    for (const ProcessIdentity& holder : last_->holders) pids.push_back(holder.pid);
    usage = read_process_usage(pids);
    holders.reserve(pids.size());
    for (const std::uint32_t pid : pids) {
      const ProcessUsage* now = usage_of(usage, pid);
      // A zombie still has its entry, but no longer holds a socket.
      holders.push_back({pid, now && !is_ended_state(now->state) ? std::optional(now->start_time) : std::nullopt});
    }
  }

  if (full_scan_reason(last_, cache_enabled, sockets, holders, clock_()) == FullScanReason::None) {
    for (PortView& row : rows_) {
      // Every holder was read alive just now.
      if (const ProcessUsage* now = usage_of(usage, row.process.pid)) {
        row.cpu_usage = now->ps_cpu_usage;
        row.memory_bytes = now->memory_bytes;
      }
    }
    return rows_;
  }

  auto scanned = scanner_.scan();
  if (!scanned) return fail(std::move(scanned).error());
  if (sockets) {
    last_ = FullScanMark{std::move(*sockets), holders_of(*scanned), clock_()};
    rows_ = *scanned;
  } else {
    last_.reset();
    rows_.clear();
  }
  return scanned;
}

}  // namespace tarnwick::core
