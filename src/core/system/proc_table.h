#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The process information layer: what the system knows about its processes and its load,
// read from /proc. Each read is one snapshot taken at the call; nothing is cached.
namespace tarnwick::core {

// One process as /proc shows it. Texts are UTF-8 with invalid bytes replaced by U+FFFD.
struct ProcessRecord {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> ppid;  // absent when the parent id is 0 (no parent)
  // The kernel's name cut at 15 bytes, or the full name when the process shows it (see
  // `full_process_name`).
  std::string name;
  std::vector<std::string> cmdline;
  std::optional<std::string> exe_path;  // absent when unreadable (kernel threads, other users)
  std::optional<std::uint32_t> uid;     // real user id
  std::uint64_t memory_bytes = 0;       // resident set size
  // When the process started, in clock ticks since boot. With the pid it names the process:
  // a pid passes to a newcomer once its process is gone, the pair never does.
  std::uint64_t start_time = 0;
  std::uint64_t run_time_secs = 0;
  // CPU time over run time in percent of one CPU, as `ps` computes %cpu; 0 for a process
  // younger than one clock tick.
  float cpu_usage = 0.0f;
  char state = '?';  // R, S, D, Z (zombie), T, X, ...

  bool is_zombie() const;
};

// Whether a state letter is that of a process that has ended: a zombie waiting to be reaped
// by its parent (Z), or one being torn down (X). Such a process still answers signal 0.
inline bool is_ended_state(char state) { return state == 'Z' || state == 'X'; }
inline bool ProcessRecord::is_zombie() const { return is_ended_state(state); }

// A snapshot of processes, ordered by pid.
class ProcTable {
 public:
  // Every process of the machine.
  static ProcTable read_all();
  // Only the given processes (duplicates allowed); those that do not exist are left out.
  // Costs a few small file reads per pid, independent of how many processes run.
  static ProcTable read(std::span<const std::uint32_t> pids);
  // A table of the given records, as a snapshot would hold them (for a fixed process table).
  static ProcTable of(std::vector<ProcessRecord> records);

  // The record points into this table, so a temporary table may not be searched.
  const ProcessRecord* find(std::uint32_t pid) const&;
  const ProcessRecord* find(std::uint32_t pid) const&& = delete;
  const std::vector<ProcessRecord>& processes() const { return processes_; }

 private:
  std::vector<ProcessRecord> processes_;
};

// What tells one process apart and whether it has ended, read afresh from /proc/<pid>/stat.
struct ProcessStatus {
  char state = '?';              // as in `ProcessRecord`
  std::uint64_t start_time = 0;  // as in `ProcessRecord`
};
// Nothing when the process does not exist or cannot be read.
std::optional<ProcessStatus> read_process_status(std::uint32_t pid);

// What a process uses of the machine, with what tells it apart, from /proc/<pid>/stat alone.
struct ProcessUsage {
  std::uint32_t pid = 0;
  char state = '?';                // as in `ProcessRecord`
  std::uint64_t start_time = 0;    // as in `ProcessRecord`
  std::uint64_t memory_bytes = 0;  // as in `ProcessRecord`
  // %cpu as `ps` prints it: CPU time over run time in tenths of a percent, cut down (whole
  // percents from 100 up), so that it equals the figure a `ps -o %cpu` run at that instant gives.
  float ps_cpu_usage = 0.0f;
};
// The given processes at one instant, ordered by pid (duplicates once); those that do not
// exist are left out.
std::vector<ProcessUsage> read_process_usage(std::span<const std::uint32_t> pids);

// The file name of an executable's path, without the " (deleted)" mark the kernel adds to the
// path of a binary replaced while it runs (a rebuild).
std::string_view executable_name(std::string_view exe_path);

// The kernel keeps only the first 15 bytes of a process's name. When `comm` has that length
// and is a proper prefix of the base name of the executable (a " (deleted)" mark removed) or,
// failing that, of the first argument, that base name is the name a user sees; otherwise
// `comm` is. Works on raw bytes.
std::string full_process_name(std::string_view comm, std::optional<std::string_view> exe_path,
                              std::optional<std::string_view> first_argument);

// Cumulative CPU time of the whole machine in clock ticks.
struct CpuSample {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
std::optional<CpuSample> read_cpu_sample();
// The machine's CPU load between two samples in percent (0 to 100); 0 when no tick passed.
float cpu_usage_between(const CpuSample& earlier, const CpuSample& later);

struct MemoryUsage {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;  // total less what is available to new work
};
std::optional<MemoryUsage> read_memory_usage();

}  // namespace tarnwick::core
