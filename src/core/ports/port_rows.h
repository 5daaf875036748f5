#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/ports/held_sockets.h"
#include "core/ports/models.h"
#include "core/ports/socket_table.h"
#include "core/system/proc_table.h"

// The rows of a scan, built alike from lsof's lines and from the descriptors that /proc shows:
// the same entries in the same order give the same rows.
namespace tarnwick::core {

// The processes of `entries`, in their order (repeats included).
std::vector<std::uint32_t> pids_of(const std::vector<LsofEntry>& entries);

// One `PortView` per (pid, port, protocol) of `entries`, in order of first appearance, its
// addresses in the order they appear (each once). The process details come from `table`: a
// process that it does not hold had ended by the time it was read, and shows as "<pid:N>"
// without a start time. The CPU share is the figure of `cpu_figures` where it has one (ps's),
// else the table's.
std::vector<PortView> port_rows(const std::vector<LsofEntry>& entries, const ProcTable& table,
                                const std::unordered_map<std::uint32_t, float>& cpu_figures);

// The entries that lsof would list for the serving descriptors of `holders` (by pid) whose
// sockets are among `sockets`: the TCP ones, then the UDP ones, each by pid and then by
// descriptor number. Addresses are those that the lsof parser reads from lsof's text, where a
// wildcard of either family is "*", so 0.0.0.0.
std::vector<LsofEntry> held_entries(const std::map<std::uint32_t, HeldSockets>& holders,
                                    const std::vector<ListeningSocket>& sockets);

}  // namespace tarnwick::core
