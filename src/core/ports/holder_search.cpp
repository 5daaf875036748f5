/*
 * Finds holders of sockets by reading processes place by place, with the results cached in reads_.
 * A search first matches wanted inodes to finders, then widens from those finders to their
 * relatives, whose reads land in the same cache for the caller to collect through reads().
 */
#include "core/ports/holder_search.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/system/process_tree.h"

namespace tarnwick::core {
namespace {

// The first process, which every other descends from: never a family of its own.
constexpr std::uint32_t kInit = 1;

}  // namespace

HolderSearch::HolderSearch(std::vector<std::uint64_t> serving) : serving_(std::move(serving)) {}

const std::optional<HeldSockets>& HolderSearch::read(std::uint32_t pid) {
  // A failed read stays cached as an empty optional, so it is not retried. Map references survive
  // later insertions.
  const auto [at, inserted] = reads_.try_emplace(pid);
  if (inserted) at->second = read_held(pid, serving_);
  return at->second;
}

bool HolderSearch::holds(std::uint32_t pid, std::uint64_t inode) {
  const std::optional<HeldSockets>& held = read(pid);
  return held && std::any_of(held->serving.begin(), held->serving.end(),
                             [inode](const SocketDescriptor& socket) { return socket.inode == inode; });
}

void HolderSearch::read_descendants(std::uint32_t pid) {
  const std::uint32_t root[] = {pid};
  for (const std::uint32_t descendant : descendants_of(root)) read(descendant);
}

std::vector<std::uint64_t> HolderSearch::find(const std::vector<std::uint64_t>& wanted, const SearchPlaces& places) {
  std::vector<std::uint64_t> left = wanted;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> finds;
  for (const std::vector<std::uint32_t>* place : {&places.first, &places.then, &places.last}) {
    for (const std::uint32_t pid : *place) {
      if (left.empty()) break;
      const std::optional<HeldSockets>& held = read(pid);
      if (!held) continue;
      for (const SocketDescriptor& socket : held->serving) {
        const auto at = std::lower_bound(left.begin(), left.end(), socket.inode);
        // A second descriptor or process with the same socket finds it already gone from the list,
        // so one finder is recorded per inode.
        if (at == left.end() || *at != socket.inode) continue;
        left.erase(at);
        finds.emplace_back(pid, socket.inode);
      }
    }
  }
  std::set<std::uint32_t> families;
  const auto read_family = [this, &families](std::uint32_t pid) {
    if (families.insert(pid).second) read_descendants(pid);
  };
  for (const auto& [finder, inode] : finds) {
    read_family(finder);
    // If finder 30 has parent 20 holding the socket and grandparent 10 not, the descendants of 30
    // and 20 are read; 10 itself is read by the check, but its other descendants are not.
    for (auto parent = parent_of(finder); parent && *parent != kInit && holds(*parent, inode);
         parent = parent_of(*parent)) {
      read_family(*parent);
    }
  }
  return left;
}

}  // namespace tarnwick::core
