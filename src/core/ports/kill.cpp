#include "core/ports/kill.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/base/log.h"
#include "core/ports/held_sockets.h"
#include "core/ports/holder_search.h"
#include "core/ports/port_rows.h"
#include "core/ports/scanner.h"
#include "core/ports/socket_table.h"
#include "core/system/pinned_process.h"
#include "core/system/proc_table.h"
#include "core/system/process_tree.h"
#include "core/system/socket_inodes.h"

namespace tarnwick::core {

namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::kill";

KillTarget target_of(const PortView& view) {
  return KillTarget{{view.process.pid, view.process.start_time}, view.port, view.process.name};
}

const PortView* first_row(const std::vector<PortView>& ports, std::uint16_t port) {
  const auto row = std::ranges::find(ports, port, &PortView::port);
  return row != ports.end() ? &*row : nullptr;
}

// The sockets that serve one port, by transport.
struct PortSockets {
  std::vector<ListeningSocket> tcp;
  std::vector<ListeningSocket> udp;

  bool empty() const { return tcp.empty() && udp.empty(); }
  // The sockets of the transport whose holder a scan lists first on the port: TCP's, if any.
  const std::vector<ListeningSocket>& first() const { return tcp.empty() ? udp : tcp; }
};

// Which transports a caller needs.
enum class Transports { FirstServing, Both };

// The port's sockets as the kernel lists them, read for that port alone, so that a crowded
// table elsewhere costs the read nothing; UDP only when TCP serves nothing or `both` is asked.
// Nothing when the tables cannot be read: the caller then asks lsof.
std::optional<PortSockets> serving_sockets(std::uint16_t port, Transports wanted) {
  const TableSelection selection{.port = port};
  PortSockets on_port;
  for (const Protocol protocol : {Protocol::Tcp, Protocol::Udp}) {
    if (protocol == Protocol::Udp && wanted == Transports::FirstServing && !on_port.tcp.empty()) break;
    auto sockets = read_serving_sockets(protocol, selection);
    if (!sockets) {
      log::debug(kLogTarget,
                 "socket tables unreadable, the port is looked up with lsof: " + sockets.error().to_string());
      return std::nullopt;
    }
    (protocol == Protocol::Tcp ? on_port.tcp : on_port.udp) = std::move(*sockets);
  }
  return on_port;
}

// The holder that a scan lists first among the holders of `sockets` (one transport's sockets
// of one port), found among the descriptors of every process this user may read, with its row
// built as a scan builds it. Nothing when no process read holds any of them.
std::optional<KillTarget> first_holder(const std::vector<ListeningSocket>& sockets) {
  auto listing = process_ids();
  if (!listing) return std::nullopt;
  HolderSearch search(inodes_of(sockets));
  search.find(search.serving(), SearchPlaces{{}, {}, std::move(*listing)});
  std::map<std::uint32_t, HeldSockets> holders;
  for (const auto& [pid, held] : search.reads()) {
    if (held && !held->serving.empty()) holders.emplace(pid, *held);
  }
  const std::vector<LsofEntry> entries = held_entries(holders, sockets);
  if (entries.empty()) return std::nullopt;
  const std::vector<std::uint32_t> holder{entries.front().pid};
  const std::vector<PortView> rows = port_rows({entries.front()}, ProcTable::read(holder), {});
  return target_of(rows.front());
}

enum class Seen { Holds, HoldsNone, Ended, Unreadable };

// Whether no running process is the one `identity` names: it has ended, or its id is another's.
bool has_ended(const ProcessIdentity& identity) {
  const auto pinned = PinnedProcess::pin(identity);
  return pinned ? !pinned->running() : pinned.error().kind() == Error::Kind::ProcessNotFound;
}

// Whether the process `identity` holds one of the sockets `inodes` (sorted).
Seen holding(const ProcessIdentity& identity, const std::vector<std::uint64_t>& inodes) {
  auto pinned = PinnedProcess::pin(identity);
  if (!pinned) return pinned.error().kind() == Error::Kind::ProcessNotFound ? Seen::Ended : Seen::Unreadable;
  const auto held = socket_inodes(identity.pid);
  // The descriptors were read by id: they were the pinned process's only if it runs still.
  if (!pinned->running()) return Seen::Ended;
  if (!held) return Seen::Unreadable;
  const bool holds =
      std::ranges::any_of(inodes, [&](std::uint64_t inode) { return std::ranges::binary_search(*held, inode); });
  return holds ? Seen::Holds : Seen::HoldsNone;
}

// A listed holder that has ended while nobody else took the port is the kill's target all the
// same: ending it finds it gone, which counts as ended, and signals nobody.
std::optional<KillTarget> ended_or_none(const KillTarget& listed) {
  return has_ended(listed.identity) ? std::optional(listed) : std::nullopt;
}

}  // namespace

std::optional<KillTarget> port_holder(const std::vector<PortView>& ports, std::uint16_t port) {
  if (const PortView* row = first_row(ports, port)) return target_of(*row);
  return std::nullopt;
}

Result<std::optional<KillTarget>> find_port_holder(std::uint16_t port) {
  if (const std::optional<PortSockets> sockets = serving_sockets(port, Transports::FirstServing)) {
    if (sockets->empty()) return std::optional<KillTarget>();
    if (auto holder = first_holder(sockets->first())) return holder;
    // Held by no process this user may read, or by one that ended just now: lsof decides.
  }
  auto holder = scan_port(port);
  if (!holder) return fail(std::move(holder).error());
  if (!*holder) return std::optional<KillTarget>();
  return std::optional(target_of(**holder));
}

Result<std::optional<KillTarget>> current_port_holder(const std::vector<PortView>& rows, std::uint16_t port) {
  const PortView* row = first_row(rows, port);
  if (row == nullptr) return std::optional<KillTarget>();
  const KillTarget listed = target_of(*row);
  if (const std::optional<PortSockets> sockets = serving_sockets(port, Transports::FirstServing)) {
    if (sockets->empty()) return ended_or_none(listed);
    const Protocol first = sockets->tcp.empty() ? Protocol::Udp : Protocol::Tcp;
    if (row->protocol == first && holding(listed.identity, inodes_of(sockets->first())) == Seen::Holds) {
      return std::optional(listed);
    }
  }
  auto now = find_port_holder(port);
  if (!now || *now) return now;
  return ended_or_none(listed);
}

Result<PortHolding> port_holding(const ProcessIdentity& identity, std::uint16_t port) {
  if (const std::optional<PortSockets> sockets = serving_sockets(port, Transports::Both)) {
    std::vector<ListeningSocket> both = sockets->tcp;
    both.insert(both.end(), sockets->udp.begin(), sockets->udp.end());
    switch (holding(identity, inodes_of(both))) {
      case Seen::Holds:
        return PortHolding::Holds;
      case Seen::HoldsNone:
        return PortHolding::HoldsNone;
      case Seen::Ended:
        return PortHolding::Ended;
      case Seen::Unreadable:
        break;
    }
  }
  auto found = find_port_holder(port);
  if (!found) return fail(std::move(found).error());
  if (*found && (*found)->identity == identity) return PortHolding::Holds;
  return has_ended(identity) ? PortHolding::Ended : PortHolding::HoldsNone;
}

KillTarget process_by_id(const std::vector<PortView>& ports, std::uint32_t pid) {
  for (const PortView& view : ports) {
    if (view.process.pid == pid) return target_of(view);
  }
  KillTarget target;
  target.identity.pid = pid;
  if (const auto status = read_process_status(pid)) target.identity.start_time = status->start_time;
  return target;
}

Result<TerminationOutcome> end_process(const KillTarget& target, bool force) {
  const TerminationPolicy policy = force ? TerminationPolicy::force(kKillWait) : TerminationPolicy::graceful(kKillWait);
  return ProcessManager::terminate_and_wait(target.identity, policy);
}

}  // namespace tarnwick::core
