#include "core/ports/socket_tables.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"
#include "core/ports/step_spacing.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::scanner";

std::string protocol_name(Protocol protocol) { return protocol == Protocol::Tcp ? "TCP" : "UDP"; }

std::string port_name(std::uint16_t port, Protocol protocol) {
  return std::to_string(port) + "/" + std::string(to_string(protocol));
}

// Whether a read that cost `cost` when the transport counted `then` sockets costs little enough,
// now that it counts `now`, to need no spacing: a walk costs in step with the sockets walked.
// Nothing is known without both counts.
bool cheap_now(std::chrono::nanoseconds cost, std::optional<std::uint64_t> then, std::optional<std::uint64_t> now) {
  if (!then || !now || *now >= *then) return false;
  const double share = static_cast<double>(*now) / static_cast<double>(*then);
  const auto estimate = std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(cost.count()) * share));
  return spacing_after(estimate) == MonotonicDuration::zero();
}

// Whether a port that held `others` sockets of other users when the transport counted `then`
// sockets may hold fewer than `kCrowdedPortSockets` now that it counts `now`: whether as many
// sockets went as would take it under that, had they all been its own.
bool may_have_thinned(std::size_t others, std::optional<std::uint64_t> then, std::optional<std::uint64_t> now) {
  if (!then || !now || *now > *then) return false;
  return *then - *now + kCrowdedPortSockets > others;
}

// The sockets of other users than `euid` per port, of the ports where they reach
// `kCrowdedPortSockets`.
std::unordered_map<std::uint16_t, std::size_t> crowded_ports(const std::vector<ListeningSocket>& sockets,
                                                             std::uint32_t euid) {
  std::unordered_map<std::uint16_t, std::size_t> others;
  for (const ListeningSocket& socket : sockets) {
    if (socket.uid != euid) ++others[socket.port];
  }
  std::erase_if(others, [](const auto& port) { return port.second < kCrowdedPortSockets; });
  return others;
}

std::vector<ListeningSocket> sockets_on(const std::vector<ListeningSocket>& sockets, std::uint16_t port) {
  std::vector<ListeningSocket> on;
  std::copy_if(sockets.begin(), sockets.end(), std::back_inserter(on),
               [port](const ListeningSocket& socket) { return socket.port == port; });
  return on;
}

}  // namespace

SocketTables::SocketTables() : SocketTables(read_serving_sockets, read_socket_counts, thread_cpu_time) {}

SocketTables::SocketTables(TableReader read_table, CountReader read_counts, CpuClock cpu_time)
    : read_table_(std::move(read_table)), read_counts_(std::move(read_counts)), cpu_time_(std::move(cpu_time)) {
  tcp_.protocol = Protocol::Tcp;
  udp_.protocol = Protocol::Udp;
}

Result<std::vector<ListeningSocket>> SocketTables::read(MonotonicInstant now) {
  const Result<SocketCounts> counts = read_counts_();
  for (Table* table : {&tcp_, &udp_}) {
    refresh(*table, now, counts ? std::optional(counts->of(table->protocol)) : std::nullopt);
  }
  for (const Table* table : {&tcp_, &udp_}) {
    if (table->failure) return fail(*table->failure);
  }
  // Every TCP socket comes before every UDP socket in the order of the reads.
  std::vector<ListeningSocket> sockets;
  sockets.reserve(tcp_.sockets->size() + udp_.sockets->size());
  sockets.insert(sockets.end(), tcp_.sockets->begin(), tcp_.sockets->end());
  sockets.insert(sockets.end(), udp_.sockets->begin(), udp_.sockets->end());
  return sockets;
}

std::vector<std::uint64_t> still_serving(const std::vector<std::uint64_t>& inodes,
                                         const std::vector<ListeningSocket>& tables,
                                         const SocketTables::TableReader& read_port) {
  std::map<std::pair<Protocol, std::uint16_t>, std::size_t> on_port;
  for (const ListeningSocket& socket : tables) ++on_port[{socket.protocol, socket.port}];
  std::map<std::pair<Protocol, std::uint16_t>, std::optional<std::vector<std::uint64_t>>> reads;
  std::vector<std::uint64_t> serving;
  for (const ListeningSocket& socket : tables) {
    if (!std::binary_search(inodes.begin(), inodes.end(), socket.inode)) continue;
    const std::pair key{socket.protocol, socket.port};
    auto [read, first] = reads.try_emplace(key);
    if (first && on_port[key] < kCrowdedPortSockets) {
      if (auto now = read_port(socket.protocol, {.port = socket.port})) {
        std::vector<std::uint64_t> found;
        for (const ListeningSocket& listed : *now) found.push_back(listed.inode);
        std::sort(found.begin(), found.end());
        read->second = std::move(found);
      }
    }
    if (!read->second || std::binary_search(read->second->begin(), read->second->end(), socket.inode)) {
      serving.push_back(socket.inode);
    }
  }
  std::sort(serving.begin(), serving.end());
  serving.erase(std::unique(serving.begin(), serving.end()), serving.end());
  return serving;
}

bool SocketTables::take_cause_passed() { return std::exchange(cause_passed_, false); }

void SocketTables::refresh(Table& table, MonotonicInstant now, std::optional<std::uint64_t> count) {
  std::vector<std::uint16_t> again;
  for (auto& [port, left_out] : table.left_out) {
    // The highest count since it was left out: a crowd still growing while the read that found
    // it ran passes the count taken before, and would never seem to thin out from there.
    if (count && left_out.count && *count > *left_out.count) left_out.count = count;
    if (now >= left_out.due || may_have_thinned(left_out.others, left_out.count, count)) again.push_back(port);
  }
  const bool due = now >= table.due || !again.empty() || (table.costly && cheap_now(table.cost, table.count, count));
  if (due) read_table(table, again, now, count);
}

void SocketTables::read_table(Table& table, const std::vector<std::uint16_t>& again, MonotonicInstant now,
                              std::optional<std::uint64_t> count) {
  TableSelection selection;
  for (const auto& [port, left_out] : table.left_out) {
    if (std::find(again.begin(), again.end(), port) == again.end()) selection.left_out.push_back(port);
  }
  const std::chrono::nanoseconds started = cpu_time_();
  auto read = read_table_(table.protocol, selection);
  const std::chrono::nanoseconds cost = cpu_time_() - started;
  const MonotonicDuration spacing = spacing_after(cost);
  table.cost = cost;
  table.count = count;
  if (!read) {
    table.sockets.reset();
    table.failure = std::move(read).error();
    table.due = now + spacing;
    return;
  }
  table.failure.reset();
  std::vector<ListeningSocket> sockets = std::move(*read);

  // A port read again stays left out while it is crowded, and so does a port crowded anew: the
  // next tick reads without them, at a cost of its own, so this read's cost spaces nothing.
  bool left_out_now = false;
  const MonotonicInstant left_out_due = now + std::max<MonotonicDuration>(kLeftOutMaxAge, spacing);
  const auto crowded = crowded_ports(sockets, static_cast<std::uint32_t>(::geteuid()));
  for (const std::uint16_t port : again) {
    if (crowded.contains(port)) continue;
    table.left_out.erase(port);
    cause_passed_ = true;
    log::info(kLogTarget, "Port " + port_name(port, table.protocol) +
                              " is no longer crowded by other users' sockets, so the socket tables are read with it "
                              "again");
  }
  for (const auto& [port, others] : crowded) {
    const bool known = table.left_out.contains(port);
    if (!known && table.left_out.size() >= kMaxLeftOutPorts) continue;
    table.left_out.insert_or_assign(port, LeftOutPort{sockets_on(sockets, port), others, count, left_out_due});
    left_out_now = true;
    if (!known) {
      log::warn(kLogTarget,
                "Port " + port_name(port, table.protocol) + " holds " + std::to_string(others) +
                    " sockets of other users, which makes reading the socket tables costly, so they are read "
                    "without it until it thins out");
    }
  }
  for (const auto& [port, left_out] : table.left_out) {
    if (std::find(selection.left_out.begin(), selection.left_out.end(), port) != selection.left_out.end()) {
      sockets.insert(sockets.end(), left_out.sockets.begin(), left_out.sockets.end());
    }
  }
  sort_sockets(sockets);
  table.sockets = std::move(sockets);
  if (left_out_now) {
    table.due = now;
    return;
  }

  table.due = now + spacing;
  const std::string name = protocol_name(table.protocol);
  if (const bool costly = spacing > MonotonicDuration::zero(); costly != table.costly) {
    table.costly = costly;
    if (costly && now >= table.quiet_until) {
      table.costly_logged = true;
      table.quiet_until = now + kLeftOutMaxAge;
      log::warn(kLogTarget, "Reading the kernel's " + name +
                                " sockets is costly (some program holds very many sockets), so they are read again "
                                "only after " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(spacing).count()) +
                                " s, or once fewer sockets are open");
    } else if (!costly) {
      cause_passed_ = true;
      if (std::exchange(table.costly_logged, false)) {
        log::info(kLogTarget, "The kernel's " + name + " sockets are read on every tick again");
      }
    }
  }
}

}  // namespace tarnwick::core
