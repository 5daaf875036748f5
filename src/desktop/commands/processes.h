#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/models.h"
#include "core/system/proc_table.h"
#include "desktop/command.h"

// The process tree of the port holders and the machine's load.
namespace tarnwick::desktop::commands {

struct ProcessTreeNode {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> ppid;
  std::string name;
  std::vector<std::uint16_t> ports;  // distinct, ascending
  float cpu_usage = 0.0f;
  std::uint64_t memory_bytes = 0;
  std::vector<ProcessTreeNode> children;
};

// The forest of the processes in `ports` with up to three generations of their ancestors from
// `table`, each node once, roots and children sorted by lower-cased name.
std::vector<ProcessTreeNode> build_process_tree(const std::vector<core::PortView>& ports, const core::ProcTable& table);

// A generic value: members sorted by name, an absent `ppid` as null.
nlohmann::json to_json(const ProcessTreeNode& node);

// {"tree": [...]} from a fresh scan and one snapshot of the process table.
CommandResult get_process_tree(Desktop& app);
// The machine's CPU use over 200 ms and its memory. Sleeps the calling runtime thread for the
// 200 ms: command bodies are plain calls on the runtime's worker threads, never on a thread of
// the bridge.
CommandResult get_system_metrics(Desktop& app);

}  // namespace tarnwick::desktop::commands
