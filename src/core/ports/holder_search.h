#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/ports/held_sockets.h"

// Which processes hold given serving sockets, found among the processes' descriptors (one look
// at each descriptor of a process read) where they most likely are, so that a new socket costs
// the descriptors of a few processes rather than those of the machine.
namespace tarnwick::core {

// Where a search looks for holders, in this order.
struct SearchPlaces {
  std::vector<std::uint32_t> first;  // processes started since the last look
  std::vector<std::uint32_t> then;   // the holders, those that held a serving socket lately, their families
  std::vector<std::uint32_t> last;   // every other process that may be read
};

// The reads of one look at the processes: each process is read whole at most once, and every
// serving socket that a read finds counts, whatever was looked for.
class HolderSearch {
 public:
  // `serving`: the inodes of every serving socket, sorted.
  explicit HolderSearch(std::vector<std::uint64_t> serving);

  // The serving descriptors of `pid`, read whole at the first call; none when they cannot be
  // read (the process has ended, or belongs to a user whose descriptors this one may not read).
  const std::optional<HeldSockets>& read(std::uint32_t pid);

  // Reads the processes of `places` in order until each socket of `wanted` (sorted) has a
  // holder, then the family of each finder, since a forked child shares its parent's listener:
  // the finder's descendants, and its ancestors as far up as they hold the socket it was found
  // for, with their descendants. A holder outside those families that keeps its own copy (a
  // socket passed over a Unix socket) is not looked for. The sockets of `wanted` that no
  // process read holds.
  std::vector<std::uint64_t> find(const std::vector<std::uint64_t>& wanted, const SearchPlaces& places);

  const std::vector<std::uint64_t>& serving() const { return serving_; }
  // Every process read, with what it held.
  const std::map<std::uint32_t, std::optional<HeldSockets>>& reads() const { return reads_; }

 private:
  bool holds(std::uint32_t pid, std::uint64_t inode);
  void read_descendants(std::uint32_t pid);

  std::vector<std::uint64_t> serving_;
  std::map<std::uint32_t, std::optional<HeldSockets>> reads_;
};

}  // namespace tarnwick::core
