#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// What the GTK benchmarks read of velmora's process tree (velmora, its WebKit processes and the
// scans' short runs) from /proc.
namespace tarnwick::bench {

struct ProcessStat {
  int parent = 0;
  std::string name;
  double own_seconds = 0;
  double ended_children_seconds = 0;  // of its children that ended and were reaped
  unsigned long long start = 0;       // start time, so that a reused pid is not taken for another
};

// One process's /proc/<pid>/stat; nothing when it cannot be read.
inline std::optional<ProcessStat> stat_of(const std::filesystem::path& folder) {
  std::ifstream in(folder / "stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // After the name: state is field 3, ppid 4, utime 14, stime 15, cutime 16, cstime 17,
  // starttime 22.
  if (fields.size() < 20) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcessStat{std::stoi(fields[1]), text.substr(open + 1, close - open - 1),
                     (std::stod(fields[11]) + std::stod(fields[12])) / tick,
                     (std::stod(fields[13]) + std::stod(fields[14])) / tick, std::stoull(fields[19])};
}

// Each process of the tree under `root` (itself included), by pid and start time.
inline std::map<std::pair<int, unsigned long long>, ProcessStat> tree_of(int root) {
  std::map<int, ProcessStat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = stat_of(entry.path())) all.emplace(std::stoi(name), *stat);
  }
  std::map<std::pair<int, unsigned long long>, ProcessStat> tree;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    const auto found = all.find(pid);
    if (found == all.end()) continue;
    tree[{pid, found->second.start}] = found->second;
    for (const auto& [child, stat] : all) {
      if (stat.parent == pid) pending.push_back(child);
    }
  }
  return tree;
}

}  // namespace tarnwick::bench
