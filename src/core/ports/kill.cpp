#include "core/ports/kill.h"

#include <algorithm>
#include <string_view>

#include "core/base/log.h"
#include "core/ports/scanner.h"
#include "core/ports/socket_table.h"
#include "core/system/pinned_process.h"
#include "core/system/proc_table.h"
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

// The inodes of the sockets that serve one port, by transport, each sorted.
struct PortSockets {
  std::vector<std::uint64_t> tcp;
  std::vector<std::uint64_t> udp;
};

// Nothing when the kernel's tables cannot be read; the caller then asks lsof.
std::optional<PortSockets> serving_sockets(std::uint16_t port) {
  auto sockets = read_listening_sockets();
  if (!sockets) {
    log::debug(kLogTarget, "socket tables unreadable, the port is looked up with lsof: " + sockets.error().to_string());
    return std::nullopt;
  }
  PortSockets on_port;
  for (const ListeningSocket& socket : *sockets) {
    if (socket.port == port) (socket.protocol == Protocol::Tcp ? on_port.tcp : on_port.udp).push_back(socket.inode);
  }
  std::ranges::sort(on_port.tcp);
  std::ranges::sort(on_port.udp);
  return on_port;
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
  auto holder = scan_port(port);
  if (!holder) return fail(std::move(holder).error());
  if (!*holder) return std::optional<KillTarget>();
  return std::optional(target_of(**holder));
}

Result<std::optional<KillTarget>> current_port_holder(const std::vector<PortView>& rows, std::uint16_t port) {
  const PortView* row = first_row(rows, port);
  if (row == nullptr) return std::optional<KillTarget>();
  const KillTarget listed = target_of(*row);
  if (const std::optional<PortSockets> sockets = serving_sockets(port)) {
    if (sockets->tcp.empty() && sockets->udp.empty()) return ended_or_none(listed);
    const Protocol first = sockets->tcp.empty() ? Protocol::Udp : Protocol::Tcp;
    if (row->protocol == first &&
        holding(listed.identity, first == Protocol::Tcp ? sockets->tcp : sockets->udp) == Seen::Holds) {
      return std::optional(listed);
    }
  }
  auto now = find_port_holder(port);
  if (!now || *now) return now;
  return ended_or_none(listed);
}

Result<PortHolding> port_holding(const ProcessIdentity& identity, std::uint16_t port) {
  if (const std::optional<PortSockets> sockets = serving_sockets(port)) {
    std::vector<std::uint64_t> inodes = sockets->tcp;
    inodes.insert(inodes.end(), sockets->udp.begin(), sockets->udp.end());
    std::ranges::sort(inodes);
    switch (holding(identity, inodes)) {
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
