#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/system/terminate.h"

// Ending the process that holds a port, or a process given by its id, on a user's request or
// the idle supervisor's; the one kill routine of the service and of velmora. A port is ended
// by the process that holds it at that moment: the rows of a scan name a holder, and a scan
// reused while nothing seemed to change, or one some seconds old, may name a process that holds
// the port no more.
namespace tarnwick::core {

// How long a kill waits for the process to end; no setting changes it.
inline constexpr std::chrono::milliseconds kKillWait{5000};

// The process a kill ends, as a scan saw it: pinned by its start time, so that a newcomer
// given its id since is never signalled, with the port and the name it was seen with.
struct KillTarget {
  ProcessIdentity identity;
  std::uint16_t port = 0;           // 0 when it was seen holding no port
  std::optional<std::string> name;  // absent then

  friend bool operator==(const KillTarget&, const KillTarget&) = default;
};

// The process of the first entry on `port` in `ports`, whatever its transport and address,
// with that entry's port and name; none when no entry holds the port. Only that process is
// ended, even when others share the port number.
std::optional<KillTarget> port_holder(const std::vector<PortView>& ports, std::uint16_t port);

// The same holder as `port_holder` of a fresh scan: the kernel's sockets of that port alone,
// TCP's when any serve it, else UDP's, and among the processes' descriptors the one a scan
// lists first that holds one, its row built as a scan builds it. Where the tables cannot be
// read, or no process this user may read holds the sockets, a scan of that port alone
// (`scan_port`, lsof) decides. Nothing when no socket holds the port; fails as that scan does.
Result<std::optional<KillTarget>> find_port_holder(std::uint16_t port);

// The process a kill of `port` ends, from the holder `port_holder` takes from `rows`:
// - that holder, when it holds a serving socket of the port at this moment, one of TCP when any
//   TCP socket serves the port (a TCP holder comes first);
// - whoever holds the port now, found afresh by `find_port_holder`, when the holder has let the
//   port go and another process serves it (the port was handed over);
// - that holder still, when it has ended and nobody serves the port: `end_process` then finds
//   it gone, which counts as ended, and signals nobody;
// - nothing when it runs holding the port no more and nobody else serves it, and nothing, with
//   no lookup, when `rows` name no holder of the port.
// The check reads the kernel's sockets that serve the port (a read of that port alone) and the sockets among the
// holder's own descriptors (`socket_inodes`) while the holder is pinned, so neither a process that has let the port go
// nor a newcomer under its id passes for the holder. The port is looked up only when the holder fails the check while
// the port is served, or when the kernel's sockets cannot be read. Fails as `find_port_holder`.
Result<std::optional<KillTarget>> current_port_holder(const std::vector<PortView>& rows, std::uint16_t port);

// How a process stands to a port at one moment.
enum class PortHolding {
  Holds,      // it holds a serving socket of the port
  HoldsNone,  // it runs and holds none
  Ended,      // no running process is the one named
};

// How the process `identity` stands to `port`, either transport, checked as
// `current_port_holder` checks a row's holder. Where the kernel's tables or its descriptors
// cannot be read, `find_port_holder` decides: it holds the port when that names it. Fails as
// that lookup.
Result<PortHolding> port_holding(const ProcessIdentity& identity, std::uint16_t port);

// The process `pid` with the port and name of the first entry of `ports` that it holds. One
// that holds none is taken as it runs now, with port 0 and no name (and, when no such process
// runs, as gone).
KillTarget process_by_id(const std::vector<PortView>& ports, std::uint32_t pid);

// SIGKILL when `force`, else SIGTERM, then waits up to `kKillWait`; no escalation from one to
// the other. `exited` is false when the process outlived the wait. Errors as
// `ProcessManager::terminate_and_wait`. Blocks the calling thread for up to the wait.
Result<TerminationOutcome> end_process(const KillTarget& target, bool force);

}  // namespace tarnwick::core
