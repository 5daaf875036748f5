#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"

// The processes of the machine and how they descend from one another, as /proc shows them now.
// Each call is one look; nothing is kept.
namespace tarnwick::core {

// Every process (thread-group leader) that /proc lists, ascending. The `Io` error of opening
// /proc when it cannot be listed.
Result<std::vector<std::uint32_t>> process_ids();

// The children of every thread of `pid`; none when it has ended.
std::vector<std::uint32_t> children_of(std::uint32_t pid);

// The children of `pids`, their children and so on, each once, leaving out `pids` themselves;
// parents before their children.
std::vector<std::uint32_t> descendants_of(std::span<const std::uint32_t> pids);

// The parent of `pid`; none when it has ended or has no parent (its parent id is 0).
std::optional<std::uint32_t> parent_of(std::uint32_t pid);

}  // namespace tarnwick::core
