/*
 * Turns sockets and their holders into the rows of a scan. `held_entries` joins the descriptors of
 * processes with the socket tables by inode and yields entries as the lsof parser would;
 * `port_rows` then folds entries into rows and fills in process details. Both keep a fixed order,
 * on which comparing one scan with another relies.
 */
#include "core/ports/port_rows.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/ports/process_type.h"

namespace tarnwick::core {
namespace {

// Built once: the rules never change and the detector is only read.
const ProcessTypeDetector& detector() {
  // A function-local static is initialised once even when several threads arrive together.
  static const ProcessTypeDetector instance = ProcessTypeDetector::with_builtin_rules();
  return instance;
}

// What one table lookup yields for a pid, kept so that several rows of a process share it.
struct ProcessDetails {
  ProcessInfo info;
  float cpu_usage = 0.0f;
  std::uint64_t memory_bytes = 0;
};

ProcessDetails details_of(std::uint32_t pid, const ProcTable& table) {
  ProcessDetails details;
  details.info.pid = pid;
  if (const ProcessRecord* record = table.find(pid)) {
    details.info.start_time = record->start_time;
    details.info.name = record->name;
    details.info.cmdline = record->cmdline;
    details.info.exe_path = record->exe_path;
    // Has to follow the assignments above: the detector reads the name, command line and path from
    // `info`.
    details.info.process_type = detector().detect(details.info);
    details.cpu_usage = record->cpu_usage;
    details.memory_bytes = record->memory_bytes;
  } else {
    // Ended between the look at its sockets and the table read.
    details.info.name = "<pid:" + std::to_string(pid) + ">";
  }
  return details;
}

// The address as lsof writes it and the parser reads it back: lsof writes "*" for the wildcard
// of IPv4 and IPv6 alike.
IpAddress lsof_address(const IpAddress& address) {
  const auto& octets = address.octets();
  // An IPv4 address is judged by its first four octets, an IPv6 one by its full length.
  const std::size_t length = address.is_v4() ? 4 : octets.size();
  const bool wildcard = std::all_of(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(length),
                                    [](std::uint8_t octet) { return octet == 0; });
  return wildcard ? IpAddress::v4({}) : address;
}

}  // namespace

std::vector<std::uint32_t> pids_of(const std::vector<LsofEntry>& entries) {
  std::vector<std::uint32_t> pids;
  pids.reserve(entries.size());
  for (const LsofEntry& entry : entries) pids.push_back(entry.pid);
  return pids;
}

std::vector<PortView> port_rows(const std::vector<LsofEntry>& entries, const ProcTable& table,
                                const std::unordered_map<std::uint32_t, float>& cpu_figures) {
  std::unordered_map<std::uint32_t, ProcessDetails> processes;
  // Maps a row's key to its index in `result`. An index stays valid when the vector grows, where a
  // pointer would not.
  std::unordered_map<std::uint64_t, std::size_t> positions;
  std::vector<PortView> result;
  for (const LsofEntry& entry : entries) {
    // The pid fills the upper 32 bits, the port starts at bit 1 and bit 0 marks UDP. Pid 20 with
    // port 8080 gives a low half of 16160 for TCP and 16161 for UDP, so the two get separate rows.
    const std::uint64_t key = (std::uint64_t{entry.pid} << 32) | (std::uint64_t{entry.port} << 1) |
                              (entry.protocol == Protocol::Udp ? 1u : 0u);
    // `result.size()` is the index the new row will get below; for a key already present the map
    // keeps the earlier index.
    const auto [position, inserted] = positions.try_emplace(key, result.size());
    if (!inserted) {
      auto& addresses = result[position->second].addresses;
      if (std::find(addresses.begin(), addresses.end(), entry.address) == addresses.end()) {
        addresses.push_back(entry.address);
      }
      continue;
    }
    auto known = processes.find(entry.pid);
    // Details are gathered once per pid, so the type rules do not run again for a process with
    // many ports.
    if (known == processes.end()) known = processes.emplace(entry.pid, details_of(entry.pid, table)).first;
    const ProcessDetails& details = known->second;

    PortView view;
    view.port = entry.port;
    view.addresses = {entry.address};
    view.process = details.info;
    view.protocol = entry.protocol;
    const auto figure = cpu_figures.find(entry.pid);
    // A figure is used even for a process that the table does not hold.
    view.cpu_usage = figure != cpu_figures.end() ? figure->second : details.cpu_usage;
    view.memory_bytes = details.memory_bytes;
    result.push_back(std::move(view));
  }
  return result;
}

std::vector<LsofEntry> held_entries(const std::map<std::uint32_t, HeldSockets>& holders,
                                    const std::vector<ListeningSocket>& sockets) {
  // Points into `sockets`, which must stay unchanged while the map is in use.
  std::unordered_map<std::uint64_t, const ListeningSocket*> by_inode;
  by_inode.reserve(sockets.size());
  for (const ListeningSocket& socket : sockets) by_inode.try_emplace(socket.inode, &socket);
  std::vector<LsofEntry> entries;
  // Going over the holders once per protocol puts TCP first; the ordered map gives ascending pids
  // within each pass.
  for (const Protocol protocol : {Protocol::Tcp, Protocol::Udp}) {
    for (const auto& [pid, held] : holders) {
      for (const SocketDescriptor& descriptor : held.serving) {
        const auto found = by_inode.find(descriptor.inode);
        // Skips a descriptor whose socket is not in the tables, and one that belongs to the other
        // pass.
        if (found == by_inode.end() || found->second->protocol != protocol) continue;
        entries.push_back(LsofEntry{pid, found->second->port, lsof_address(found->second->address), protocol});
      }
    }
  }
  return entries;
}

}  // namespace tarnwick::core
