#pragma once

// What a process has used so far, from /proc: CPU time and resident memory; for the benchmarks
// that compare a program's own cost with that of the tools it runs.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

// CPU seconds of a process itself (all its threads) and of the children it has reaped.
struct CpuTimes {
  double own = 0;
  double children = 0;
};

// From /proc/<pid>/stat; nothing when the process is gone.
inline std::optional<CpuTimes> cpu_times(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks; the fields after it do not.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string v; fields >> v;) values.push_back(v);
  // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
  if (values.size() < 15) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto at = [&](int field) { return std::stod(values[static_cast<std::size_t>(field - 3)]) / tick; };
  return CpuTimes{at(14) + at(15), at(16) + at(17)};
}

// Resident memory in KiB, from /proc/<pid>/status; -1 where the process is gone. Growth in
// `anonymous` is the process's own memory; `file` rises as code of its libraries is first run.
struct ResidentKib {
  long total = -1;      // VmRSS
  long peak = -1;       // VmHWM, the most it has been
  long anonymous = -1;  // RssAnon
  long file = -1;       // RssFile
};

inline ResidentKib resident_memory(pid_t pid) {
  ResidentKib out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    const auto field = [&](const char* name, long& value) {
      const std::string prefix = std::string(name) + ":";
      if (line.rfind(prefix, 0) == 0) value = std::atol(line.c_str() + prefix.size());
    };
    field("VmRSS", out.total);
    field("VmHWM", out.peak);
    field("RssAnon", out.anonymous);
    field("RssFile", out.file);
  }
  return out;
}

inline long resident_kib(pid_t pid) { return resident_memory(pid).total; }

// Private memory in KiB, Private_Clean + Private_Dirty of /proc/<pid>/smaps_rollup: the pages that
// the process alone maps, resident (its own heap and stacks, and what it changed of its files);
// -1 where the process is gone.
inline long private_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long sum = -1;
  for (std::string line; std::getline(in, line);) {
    for (const char* prefix : {"Private_Clean:", "Private_Dirty:"}) {
      if (line.rfind(prefix, 0) == 0) sum = (sum < 0 ? 0 : sum) + std::atol(line.c_str() + std::string(prefix).size());
    }
  }
  return sum;
}

}  // namespace tarnwick::testing
