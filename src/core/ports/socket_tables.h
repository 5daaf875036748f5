#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/ports/models.h"
#include "core/ports/socket_counts.h"
#include "core/ports/socket_table.h"

// The kernel's serving sockets as the loops look at them on every tick, at a cost that no other
// user can drive up for the rest. Listing a table costs the kernel a walk over the sockets of
// every port it has begun to list, once for each reply of a dump, so another user who holds
// tens of thousands of sockets on one port makes a read take seconds. Each transport is
// therefore read apart and spaced by its own cost, so that a flood of one delays only its own
// sockets; a port crowded by other users is learned and left out of the reads (the kernel then
// walks it once per read, with nothing to reply); and the counts of sockets, cheap to read on
// every tick, end a spacing or read a left-out port again as soon as they show its cause passed.
namespace tarnwick::core {

// A port is crowded when other users than the effective one hold at least this many of its
// sockets: about as many as one 32 KiB reply of a dump holds (a socket takes some 100-130 bytes
// of it). Below that the kernel walks the port's sockets at most twice per read; above it once
// for every reply they fill, which grows with the square of their number.
inline constexpr std::size_t kCrowdedPortSockets = 256;

// A left-out port is read again at least this often, even when the counts say nothing (a crowd
// that moves to other sockets without changing their number), or after 100 times the cost of
// its last read when that is longer.
inline constexpr std::chrono::minutes kLeftOutMaxAge{5};

class SocketTables {
 public:
  // Reads one transport's table as `read_serving_sockets` does.
  using TableReader = std::function<Result<std::vector<ListeningSocket>>(Protocol, const TableSelection&)>;
  // Reads the counts of sockets, as `read_socket_counts` does.
  using CountReader = std::function<Result<SocketCounts>()>;
  // The CPU time that the calling thread has spent, as `thread_cpu_time` gives it.
  using CpuClock = std::function<std::chrono::nanoseconds()>;

  // The kernel's tables and counts, the cost measured in the calling thread's CPU time.
  SocketTables();
  // The same with readers and a CPU clock of the caller's (tests set the costs with them).
  SocketTables(TableReader read_table, CountReader read_counts, CpuClock cpu_time);

  // The serving sockets of both transports at the tick `now`, sorted as `read_listening_sockets`
  // sorts them: each transport's last read, read anew when its spacing has passed or the counts
  // show its cause passed, and with the sockets of its left-out ports as they were last read.
  // A transport whose last read failed fails the answer with that read's error (TCP's first),
  // until it is read again: the caller then cannot tell what changed. A failed read is spaced by
  // its cost too. Called once per tick from one thread at a time; logs when a transport's reads
  // become spaced or every tick again, and when a port is left out or read again.
  Result<std::vector<ListeningSocket>> read(MonotonicInstant now);

  // True once after a cause of costly reads passed (a transport read costly before is cheap
  // again, or a left-out port thinned out and is read again), then false until another passes:
  // a step that was spaced for what these reads cost (a full scan, which lists the same tables)
  // can then run again at once.
  bool take_cause_passed();

 private:
  // A port crowded by other users, left out of the reads.
  struct LeftOutPort {
    std::vector<ListeningSocket> sockets;  // as last read, carried into every answer
    std::size_t others = 0;                // of them, those of other users
    std::optional<std::uint64_t> count;    // the transport's count of sockets then
    MonotonicInstant due{};                // when it is read again whatever the counts say
  };

  // What one transport's reads know.
  struct Table {
    Protocol protocol = Protocol::Tcp;
    std::optional<std::vector<ListeningSocket>> sockets;  // the last answer; none after a failure
    std::optional<Error> failure;
    MonotonicInstant due{};              // when it is read again whatever the counts say
    std::chrono::nanoseconds cost{};     // of the last read
    std::optional<std::uint64_t> count;  // the transport's count of sockets at the last read
    bool costly = false;                 // its spacing passes a tick
    // A read whose cost sits near the tick flips between spaced and not: each change is logged
    // once in `kLeftOutMaxAge`, and a return to every tick only after a logged change.
    bool costly_logged = false;
    MonotonicInstant quiet_until{};
    std::map<std::uint16_t, LeftOutPort> left_out;
  };

  // Reads `table` anew when it is due at `now`, its transport's count now being `count`.
  void refresh(Table& table, MonotonicInstant now, std::optional<std::uint64_t> count);
  // Reads `table` leaving out its left-out ports but `again`.
  void read_table(Table& table, const std::vector<std::uint16_t>& again, MonotonicInstant now,
                  std::optional<std::uint64_t> count);

  TableReader read_table_;
  CountReader read_counts_;
  CpuClock cpu_time_;
  Table tcp_;
  Table udp_;
  bool cause_passed_ = false;
};

// The sockets of `inodes` (sorted) that still serve, by a read of each one's port alone
// (`read_port` as `read_serving_sockets` reads): a listener that closed since `tables` were read
// has no holder to be found, and looking for one among every process costs the descriptors of
// the machine. A port that `tables` show crowded (`kCrowdedPortSockets`) is not read, as that
// read costs what reading the whole table does, nor is one whose read fails: their sockets
// count as serving. Sorted.
std::vector<std::uint64_t> still_serving(const std::vector<std::uint64_t>& inodes,
                                         const std::vector<ListeningSocket>& tables,
                                         const SocketTables::TableReader& read_port = read_serving_sockets);

}  // namespace tarnwick::core
