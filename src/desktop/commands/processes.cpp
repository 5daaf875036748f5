/*
 * Joins the scanned port holders with a snapshot of the process table into a forest, and samples
 * the machine's load. The tree is built in steps that must keep their order: collect the pids,
 * fill one flat node for each, link the nodes by parent, then move them into nested form and sort.
 * The command serialises that result for its reply. The metrics command shares none of this and
 * derives CPU use from two readings taken a pause apart.
 */
#include "desktop/commands/processes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/ports/scanner.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::processes";
constexpr int kAncestorSteps = 3;
constexpr std::chrono::milliseconds kCpuSampleGap{200};

struct NodeInfo {
  std::string name;
  float cpu_usage = 0.0f;
  std::uint64_t memory_bytes = 0;
};

NodeInfo info_of(const core::ProcessRecord& record) { return {record.name, record.cpu_usage, record.memory_bytes}; }

// Children and roots by lower-cased name; equal names keep their order.
void sort_by_name(std::vector<ProcessTreeNode>& nodes) {
  // The lower-cased key is computed once for each node instead of in every comparison. Naming the
  // node in both arguments below is fine, as std::move only casts and the node is emptied inside
  // emplace_back, when its key already exists.
  std::vector<std::pair<std::string, ProcessTreeNode>> keyed;
  keyed.reserve(nodes.size());
  for (ProcessTreeNode& node : nodes) {
    sort_by_name(node.children);
    keyed.emplace_back(core::text::to_lower(node.name), std::move(node));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nodes.clear();
  for (auto& [key, node] : keyed) nodes.push_back(std::move(node));
}

}  // namespace

std::vector<ProcessTreeNode> build_process_tree(const std::vector<core::PortView>& ports,
                                                const core::ProcTable& table) {
  // The set drops a port seen twice and yields ascending order, which the node's `ports` promises.
  // The maps iterate by pid, so siblings with equal names end up in pid order after the stable
  // sort.
  std::map<std::uint32_t, std::set<std::uint16_t>> holder_ports;
  std::map<std::uint32_t, NodeInfo> info;
  for (const core::PortView& view : ports) {
    holder_ports[view.process.pid].insert(view.port);
    // The first view of a pid wins. A holder's figures come from the scan even when the table has
    // a record for it.
    info.try_emplace(view.process.pid, NodeInfo{view.process.name, view.cpu_usage, view.memory_bytes});
  }
  auto parent_of = [&table](std::uint32_t pid) -> std::optional<std::uint32_t> {
    const core::ProcessRecord* record = table.find(pid);
    return record ? record->ppid : std::nullopt;
  };

  std::set<std::uint32_t> ids;
  for (const auto& [pid, held] : holder_ports) {
    ids.insert(pid);
    // The direct parent joins without any check, so pid 1 or a parent the table lacks still gets a
    // node. The walk below is stricter.
    if (const auto parent = parent_of(pid)) ids.insert(*parent);
    std::uint32_t current = pid;
    for (int step = 0; step < kAncestorSteps; ++step) {
      const auto parent = parent_of(current);
      if (!parent) break;
      current = *parent;
      // Skipped pids still use up a step, and the walk goes on through them. From 801 under holder
      // 800 under 1, both ancestors are passed over here: 800 is added by its own turn of the
      // outer loop.
      if (current < 2 || holder_ports.contains(current)) continue;
      if (const core::ProcessRecord* record = table.find(current)) {
        ids.insert(current);
        info.try_emplace(current, info_of(*record));
      }
    }
  }

  std::map<std::uint32_t, ProcessTreeNode> nodes;
  for (const std::uint32_t pid : ids) {
    ProcessTreeNode node;
    node.pid = pid;
    node.ppid = parent_of(pid);
    // Scan or ancestor figures come first, then the table for a direct parent the walk skipped,
    // such as pid 1, then a placeholder name.
    if (const auto it = info.find(pid); it != info.end()) {
      node.name = it->second.name;
      node.cpu_usage = it->second.cpu_usage;
      node.memory_bytes = it->second.memory_bytes;
    } else if (const core::ProcessRecord* record = table.find(pid)) {
      node.name = record->name;
      node.cpu_usage = record->cpu_usage;
      node.memory_bytes = record->memory_bytes;
    } else {
      node.name = "PID:" + std::to_string(pid);
    }
    if (const auto it = holder_ports.find(pid); it != holder_ports.end()) {
      node.ports.assign(it->second.begin(), it->second.end());
    }
    nodes.emplace(pid, std::move(node));
  }

  // The parent a node hangs under, when it is one of the set.
  auto linked_parent = [&nodes](const ProcessTreeNode& node) -> std::optional<std::uint32_t> {
    // Without the test for pids below 2, everything started by init would nest under it. A node
    // that is its own parent becomes a root.
    if (!node.ppid || *node.ppid < 2 || *node.ppid == node.pid || !nodes.contains(*node.ppid)) return std::nullopt;
    return node.ppid;
  };
  std::map<std::uint32_t, std::vector<std::uint32_t>> children_of;
  std::vector<std::uint32_t> roots;
  for (const auto& [pid, node] : nodes) {
    if (const auto parent = linked_parent(node)) {
      children_of[*parent].push_back(pid);
    } else {
      roots.push_back(pid);
    }
  }
  // Built from the roots down, so every node is placed once under its parent. A cycle of
  // parents (impossible in one consistent snapshot) has no root and is left out.
  auto assemble = [&](auto& self, std::uint32_t pid) -> ProcessTreeNode {
    // Moving out is sound because a pid stands in exactly one list, either the roots or one
    // parent's children.
    ProcessTreeNode node = std::move(nodes.at(pid));
    // For a leaf the lookup inserts an empty list. Insertion into a std::map leaves references to
    // other entries valid, so the recursion may add entries while this loop runs.
    for (const std::uint32_t child : children_of[pid]) node.children.push_back(self(self, child));
    return node;
  };
  std::vector<ProcessTreeNode> forest;
  for (const std::uint32_t pid : roots) forest.push_back(assemble(assemble, pid));
  sort_by_name(forest);
  return forest;
}

nlohmann::json to_json(const ProcessTreeNode& node) {
  nlohmann::json children = nlohmann::json::array();
  for (const ProcessTreeNode& child : node.children) children.push_back(to_json(child));
  nlohmann::json out = nlohmann::json::object();
  out["children"] = std::move(children);
  // Widened to 64 bits as every float of a generic value (a value that is not finite is null).
  out["cpu_usage"] = static_cast<double>(node.cpu_usage);
  out["memory_bytes"] = node.memory_bytes;
  out["name"] = node.name;
  out["pid"] = node.pid;
  out["ports"] = node.ports;
  out["ppid"] = node.ppid ? nlohmann::json(*node.ppid) : nlohmann::json();
  return out;
}

CommandResult get_process_tree(Desktop&) {
  auto scanned = core::Scanner(core::ScannerSettings{std::chrono::seconds(2), true}).scan();
  if (!scanned) return core::fail("扫描失败: " + scanned.error().to_string());
  // The table is read after the scan, so a holder that exited in between has no record and becomes
  // a root under its scanned name.
  const std::vector<ProcessTreeNode> forest = build_process_tree(*scanned, core::ProcTable::read_all());
  core::log::debug(kTarget, "Process tree built with " + std::to_string(forest.size()) + " root nodes");
  nlohmann::json tree = nlohmann::json::array();
  for (const ProcessTreeNode& root : forest) tree.push_back(to_json(root));
  return answer(nlohmann::json{{"tree", std::move(tree)}});
}

CommandResult get_system_metrics(Desktop&) {
  const auto first = core::read_cpu_sample();
  std::this_thread::sleep_for(kCpuSampleGap);
  const auto second = core::read_cpu_sample();
  const auto memory = core::read_memory_usage().value_or(core::MemoryUsage{});
  // A failed reading is not an error for the caller: CPU use falls back to 0 and memory to a
  // default record.
  const float cpu = first && second ? core::cpu_usage_between(*first, *second) : 0.0f;
  core::OrderedJson out = core::OrderedJson::object();
  out["cpu_percent"] = cpu;
  out["used_memory_bytes"] = memory.used_bytes;
  out["total_memory_bytes"] = memory.total_bytes;
  return answer(out);
}

}  // namespace tarnwick::desktop::commands
