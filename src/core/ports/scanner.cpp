#include "core/ports/scanner.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/ports/lsof_parser.h"
#include "core/ports/port_rows.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";

// The three tools of one scan, started together and collected one by one: each mostly waits on
// the kernel, so the scan takes about as long as the slowest of them rather than their sum. (A
// tool whose output passes the pipe's buffer waits for its turn to be read; order and result
// do not change.)
struct ToolRuns {
  subprocess::Child tcp;
  subprocess::Child udp;
  std::optional<subprocess::Child> ps;  // none when ps cannot be started: no CPU figures
};

const std::vector<std::string> kTcpArgs{"-nP", "-iTCP", "-sTCP:LISTEN"};
const std::vector<std::string> kUdpArgs{"-nP", "-iUDP"};

Result<subprocess::Child> start_lsof(const std::vector<std::string>& args, const subprocess::Options& options = {}) {
  auto child = subprocess::Child::spawn("lsof", args, options);
  if (!child) return fail(Error::scan_failed("failed to run lsof: " + child.error().message()));
  return child;
}

// The tools' waits end at once when `cancellation` comes.
Result<ToolRuns> start_tools(const std::optional<subprocess::Cancellation>& cancellation) {
  subprocess::Options options;
  options.cancellation = cancellation;
  // Ending a tool ends what it started too: lsof's own child is the one that hangs.
  options.own_process_group = true;
  auto tcp = start_lsof(kTcpArgs, options);
  if (!tcp) return fail(std::move(tcp).error());
  auto udp = start_lsof(kUdpArgs, options);
  if (!udp) return fail(std::move(udp).error());
  auto ps = subprocess::Child::spawn("ps", {"-eo", "pid,%cpu"}, options);
  return ToolRuns{std::move(*tcp), std::move(*udp), ps ? std::optional(std::move(*ps)) : std::nullopt};
}

// The entries of one lsof run. A run that its time bound or a signal ended wrote only part of
// what it would list, and a part taken as the whole would report every port it left out as
// closed: that fails the scan. An exit status of 1 only says that some items were not found.
Result<std::vector<LsofEntry>> lsof_entries(subprocess::Child& lsof, std::string_view label,
                                            std::chrono::milliseconds timeout) {
  const subprocess::Output out = lsof.wait(timeout);
  if (out.cancelled) return fail(Error::scan_failed("scan cancelled"));
  if (out.timed_out) {
    return fail(Error::scan_failed("lsof " + std::string(label) + " ran past its bound of " +
                                   std::to_string(timeout.count()) + " ms and was killed"));
  }
  if (out.status.signal) {
    return fail(Error::scan_failed("lsof " + std::string(label) + " was ended by signal " +
                                   std::to_string(*out.status.signal)));
  }
  if (!out.status.success()) {
    const int code = out.status.code_or_minus_one();
    // lsof exits with 1 when it finds nothing to list.
    if (code != 1) {
      log::warn(kLogTarget, "lsof " + std::string(label) + " exited with code " + std::to_string(code) +
                                ", output may be incomplete");
    }
  }
  return parse_lsof_output(text::from_utf8_lossy(out.stdout_text));
}

// `ps -eo pid,%cpu` by process id; empty when ps could not run, failed or was cut short: ps
// gives only the CPU shares, and the process table's figures stand in for them.
std::unordered_map<std::uint32_t, float> cpu_figures(std::optional<subprocess::Child>& ps,
                                                     std::chrono::milliseconds timeout) {
  if (!ps) return {};
  const subprocess::Output out = ps->wait(timeout);
  if (!out.status.success()) return {};
  return parse_ps_cpu_output(text::from_utf8_lossy(out.stdout_text));
}

// The rows of `entries`, with the details of one process-table snapshot (of the socket
// holders only) and the CPU figures of `ps`.
std::vector<PortView> enrich_entries(const std::vector<LsofEntry>& entries, std::optional<subprocess::Child>& ps,
                                     std::chrono::milliseconds tool_timeout) {
  const ProcTable table = ProcTable::read(pids_of(entries));
  return port_rows(entries, table, cpu_figures(ps, tool_timeout));
}

}  // namespace

struct Scanner::CacheSlot {
  struct Entry {
    std::vector<PortView> ports;
    std::chrono::steady_clock::time_point taken_at;
  };
  std::shared_mutex mutex;
  std::optional<Entry> entry;
};

Scanner::Scanner(ScannerSettings settings, MonotonicClock clock, std::optional<subprocess::Cancellation> cancellation)
    : settings_(settings),
      clock_(std::move(clock)),
      cancellation_(std::move(cancellation)),
      cache_(std::make_shared<CacheSlot>()) {}

Result<std::vector<PortView>> Scanner::scan(const std::optional<PortFilter>& filter) const {
  if (settings_.cache_enabled) {
    std::shared_lock lock(cache_->mutex);
    if (cache_->entry && clock_() - cache_->entry->taken_at < settings_.cache_ttl) {
      return apply_filter(cache_->entry->ports, filter);
    }
  }

  if (cancelled()) return fail(Error::scan_failed("scan cancelled"));
  auto tools = start_tools(cancellation_);
  if (!tools) return fail(std::move(tools).error());
  auto entries = lsof_entries(tools->tcp, "TCP", settings_.tool_timeout);
  if (!entries) return fail(std::move(entries).error());
  auto udp = lsof_entries(tools->udp, "UDP", settings_.tool_timeout);
  if (!udp) return fail(std::move(udp).error());
  entries->insert(entries->end(), udp->begin(), udp->end());

  std::vector<PortView> ports = enrich_entries(*entries, tools->ps, settings_.tool_timeout);
  // Tools killed part-way listed only some of the ports, or none.
  if (cancelled()) return fail(Error::scan_failed("scan cancelled"));
  if (settings_.cache_enabled) {
    std::unique_lock lock(cache_->mutex);
    cache_->entry = CacheSlot::Entry{ports, clock_()};
  }
  return apply_filter(ports, filter);
}

Result<std::optional<PortView>> scan_port(std::uint16_t port, std::chrono::milliseconds tool_timeout) {
  // Both runs end within the time-out of the call, as a scan's tools, which run at once, do.
  const auto deadline = std::chrono::steady_clock::now() + tool_timeout;
  // lsof selects a socket by the port of either end; only the local one holds the port.
  const auto entries_on_port =
      [port, deadline](std::string_view label, const std::vector<std::string>& args) -> Result<std::vector<LsofEntry>> {
    subprocess::Options options;
    options.own_process_group = true;
    auto lsof = start_lsof(args, options);
    if (!lsof) return fail(std::move(lsof).error());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto entries = lsof_entries(*lsof, label, left);
    if (!entries) return fail(std::move(entries).error());
    std::erase_if(*entries, [port](const LsofEntry& entry) { return entry.port != port; });
    return entries;
  };
  const std::string selected = ":" + std::to_string(port);
  auto entries = entries_on_port("TCP", {"-nP", "-iTCP" + selected, "-sTCP:LISTEN"});
  if (!entries) return fail(std::move(entries).error());
  // A TCP holder comes first in a scan, so the UDP run is needed only without one. It does not
  // run alongside: the two would share one CPU share under load, and a kill mostly ends a
  // TCP server.
  if (entries->empty()) {
    entries = entries_on_port("UDP", {"-nP", "-iUDP" + selected});
    if (!entries) return fail(std::move(entries).error());
  }
  if (entries->empty()) return std::optional<PortView>();
  // Only the first entry's process makes its view.
  const std::uint32_t holder = entries->front().pid;
  std::erase_if(*entries, [holder](const LsofEntry& entry) { return entry.pid != holder; });
  std::optional<subprocess::Child> no_ps;
  return std::optional(std::move(enrich_entries(*entries, no_ps, tool_timeout).front()));
}

std::vector<PortView> Scanner::apply_filter(const std::vector<PortView>& ports,
                                            const std::optional<PortFilter>& filter) {
  if (!filter) return ports;
  std::vector<PortView> passed;
  for (const PortView& view : ports) {
    if (filter->matches(view)) passed.push_back(view);
  }
  return passed;
}

}  // namespace tarnwick::core
