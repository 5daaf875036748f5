/*
 * Turns the files under /proc into process snapshots, short status and usage reads, and CPU and
 * memory figures for the whole machine. A table read takes uptime, tick rate and page size once,
 * then reads stat, cmdline, exe and status of each pid through one reused buffer and leaves the
 * parsing to the proc functions. A process can end between two of these reads: without its stat it
 * is left out, while a later failure only leaves the fields concerned empty or the name
 * uncompleted. Tables are kept sorted by pid, which the binary search in find relies on.
 */
#include "core/system/proc_table.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "core/base/file_read.h"
#include "core/base/text.h"
#include "core/system/proc_text.h"

namespace tarnwick::core {
namespace {

constexpr std::size_t kCommLength = 15;  // TASK_COMM_LEN less its terminating NUL

// A /proc file read whole; false when it cannot be (the process may have ended).
bool read_file(const char* path, std::string& out) { return static_cast<bool>(read_file_into(path, out)); }

// A path without a slash comes back whole and one ending in a slash gives an empty name. The
// result is a view into the argument.
std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Figures shared by every record of one snapshot.
struct Machine {
  // Stays 0 when /proc/uptime cannot be read; no run time is then positive, and the CPU shares
  // come out as 0.
  double uptime_secs = 0;
  long ticks_per_sec = sysconf(_SC_CLK_TCK);
  long page_size = sysconf(_SC_PAGESIZE);

  // Taken before the processes are read, so one that starts in between has a start time past this
  // uptime and a negative run time. Code that divides by the run time has to check for that.
  static Machine now() {
    Machine m;
    std::string text;
    if (read_file("/proc/uptime", text)) {
      const auto fields = proc::fields(text);
      if (!fields.empty()) {
        double value = 0;
        const auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), value);
        if (ec == std::errc()) m.uptime_secs = value;
      }
    }
    // sysconf gives -1 when it fails, and the tick rate is used as a divisor.
    if (m.ticks_per_sec <= 0) m.ticks_per_sec = 100;
    if (m.page_size <= 0) m.page_size = 4096;
    return m;
  }
};

// What `ps` computes for %cpu: per mille of CPU time over run time, both in seconds, cut down.
float ps_cpu_share(std::uint64_t cpu_ticks, double run_secs, const Machine& machine) {
  if (run_secs <= 0) return 0.0f;
  // Milliseconds over seconds are per mille already, and both divisions cut down. 250 ticks at 100
  // per second are 2500 ms; over 20 s that is 125 per mille, returned as 12.5.
  const auto cpu_ms = cpu_ticks * 1000 / static_cast<std::uint64_t>(machine.ticks_per_sec);
  const auto per_mille = static_cast<std::uint64_t>(static_cast<double>(cpu_ms) / run_secs);
  // ps prints "12.3" below 100 % and whole percents from there.
  if (per_mille > 999) {
    // Integer division drops the tenths: 1239 per mille, a process busy on more than one CPU,
    // becomes 123.
    const std::uint64_t whole_percents = per_mille / 10;
    return static_cast<float>(whole_percents);
  }
  return static_cast<float>(per_mille) / 10.0f;
}

// The result holds its own copy of the name, so the caller may reuse the buffer for the next file
// while still using the fields.
std::optional<proc::StatFields> read_stat(std::uint32_t pid, std::string& buffer) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  if (!read_file(path, buffer)) return std::nullopt;
  return proc::parse_stat(buffer);
}

// Reads one process; nothing when it does not exist (or vanished while being read).
std::optional<ProcessRecord> read_record(std::uint32_t pid, const Machine& machine, std::string& buffer) {
  const std::optional<proc::StatFields> stat = read_stat(pid, buffer);
  if (!stat) return std::nullopt;

  ProcessRecord record;
  record.pid = pid;
  record.state = stat->state;
  if (stat->ppid != 0) record.ppid = static_cast<std::uint32_t>(stat->ppid);
  const std::uint64_t cpu_ticks = stat->utime + stat->stime;
  record.start_time = stat->start_time;
  // The kernel counts the resident set in pages.
  record.memory_bytes = stat->rss * static_cast<std::uint64_t>(machine.page_size);
  const double ticks = static_cast<double>(machine.ticks_per_sec);
  // A start at 50000 ticks with 100 ticks per second is 500 s after boot; at an uptime of 620.5 s
  // the process has run for 120.5 s.
  const double run_secs = machine.uptime_secs - static_cast<double>(record.start_time) / ticks;
  if (run_secs > 0) {
    record.run_time_secs = static_cast<std::uint64_t>(run_secs);
    // Below one tick the quotient means nothing: a single tick of 0.01 s over a run time of 0.001
    // s would read as 1000 %.
    if (run_secs * ticks >= 1.0) {
      record.cpu_usage = static_cast<float>(static_cast<double>(cpu_ticks) / ticks / run_secs * 100.0);
    }
  }

  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
  std::vector<std::string> raw_args;
  if (read_file(path, buffer)) raw_args = proc::split_cmdline(buffer);

  std::optional<std::string> raw_exe;
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  std::array<char, 4096> link{};
  // readlink writes no terminating NUL, so the string is built from the returned length; a target
  // longer than the array would come back cut.
  const ssize_t link_length = readlink(path, link.data(), link.size());
  if (link_length > 0) raw_exe.emplace(link.data(), static_cast<std::size_t>(link_length));

  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  if (read_file(path, buffer)) record.uid = proc::parse_status_uid(buffer);

  // The name is completed on raw bytes and converted afterwards. The kernel's cut can fall inside
  // a UTF-8 character, and replacing the broken bytes first would upset the length and prefix
  // tests.
  record.name = text::from_utf8_lossy(
      full_process_name(stat->comm, raw_exe ? std::optional<std::string_view>(*raw_exe) : std::nullopt,
                        raw_args.empty() ? std::nullopt : std::optional<std::string_view>(raw_args.front())));
  record.cmdline.reserve(raw_args.size());
  for (const std::string& arg : raw_args) record.cmdline.push_back(text::from_utf8_lossy(arg));
  if (raw_exe) record.exe_path = text::from_utf8_lossy(*raw_exe);
  return record;
}

}  // namespace

// At most one mark is removed, and only at the very end. The result points into the argument,
// which must outlive it.
std::string_view executable_name(std::string_view exe_path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe_path.ends_with(kDeleted)) exe_path.remove_suffix(kDeleted.size());
  return base_name(exe_path);
}

std::string full_process_name(std::string_view comm, std::optional<std::string_view> exe_path,
                              std::optional<std::string_view> first_argument) {
  // A shorter name was not cut by the kernel, so there is nothing to complete.
  if (comm.size() != kCommLength) return std::string(comm);
  auto fits = [comm](std::string_view candidate) {
    return candidate.size() > comm.size() && candidate.starts_with(comm);
  };
  if (exe_path && fits(executable_name(*exe_path))) return std::string(executable_name(*exe_path));
  if (first_argument && fits(base_name(*first_argument))) return std::string(base_name(*first_argument));
  return std::string(comm);
}

ProcTable ProcTable::read_all() {
  ProcTable table;
  const Machine machine = Machine::now();
  std::string buffer;
  DIR* dir = opendir("/proc");
  // A caller gets an empty table here, not an error.
  if (dir == nullptr) return table;
  while (const dirent* entry = readdir(dir)) {
    const auto pid = proc::to_u64(entry->d_name);
    // Entries such as "self" or "meminfo" are not plain numbers and drop out here; the upper bound
    // keeps the narrowing cast below exact.
    if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
    if (auto record = read_record(static_cast<std::uint32_t>(*pid), machine, buffer)) {
      table.processes_.push_back(std::move(*record));
    }
  }
  closedir(dir);
  // readdir promises no order, while find needs ascending pids.
  std::sort(table.processes_.begin(), table.processes_.end(),
            [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
  return table;
}

ProcTable ProcTable::read(std::span<const std::uint32_t> pids) {
  std::vector<std::uint32_t> wanted(pids.begin(), pids.end());
  // unique removes only neighbours, so the sort has to come first. It also makes the records
  // arrive in pid order, which spares a sort at the end.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  ProcTable table;
  const Machine machine = Machine::now();
  std::string buffer;
  for (const std::uint32_t pid : wanted) {
    if (pid == 0) continue;
    if (auto record = read_record(pid, machine, buffer)) table.processes_.push_back(std::move(*record));
  }
  return table;
}

// Records with the same pid are all kept and find returns just one of them, so give each pid once.
ProcTable ProcTable::of(std::vector<ProcessRecord> records) {
  ProcTable table;
  table.processes_ = std::move(records);
  std::sort(table.processes_.begin(), table.processes_.end(),
            [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
  return table;
}

const ProcessRecord* ProcTable::find(std::uint32_t pid) const& {
  // Lands on the first record whose pid is not below the wanted one, hence the check for equality:
  // with pids 10 and 20, a search for 15 stops at 20 and gives null.
  const auto it = std::lower_bound(processes_.begin(), processes_.end(), pid,
                                   [](const ProcessRecord& r, std::uint32_t p) { return r.pid < p; });
  return it != processes_.end() && it->pid == pid ? &*it : nullptr;
}

std::optional<ProcessStatus> read_process_status(std::uint32_t pid) {
  std::string buffer;
  const std::optional<proc::StatFields> stat = read_stat(pid, buffer);
  if (!stat) return std::nullopt;
  return ProcessStatus{stat->state, stat->start_time};
}

std::vector<ProcessUsage> read_process_usage(std::span<const std::uint32_t> pids) {
  std::vector<std::uint32_t> wanted(pids.begin(), pids.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // One uptime serves the whole batch, so the shares of all processes refer to the same instant.
  const Machine machine = Machine::now();
  std::string buffer;
  std::vector<ProcessUsage> usage;
  usage.reserve(wanted.size());
  for (const std::uint32_t pid : wanted) {
    if (pid == 0) continue;
    const std::optional<proc::StatFields> stat = read_stat(pid, buffer);
    // The result can be shorter than the request, so match entries by pid and not by position.
    if (!stat) continue;
    const double run_secs =
        machine.uptime_secs - static_cast<double>(stat->start_time) / static_cast<double>(machine.ticks_per_sec);
    usage.push_back(ProcessUsage{pid, stat->state, stat->start_time,
                                 stat->rss * static_cast<std::uint64_t>(machine.page_size),
                                 ps_cpu_share(stat->utime + stat->stime, run_secs, machine)});
  }
  return usage;
}

std::optional<CpuSample> read_cpu_sample() {
  std::string text;
  // The first line, with a blank after "cpu", sums up all CPUs; those of single CPUs begin with
  // "cpu0", "cpu1" and so on.
  if (!read_file("/proc/stat", text) || !text.starts_with("cpu ")) return std::nullopt;
  // The newline is found counting from the start of the text, so the 4 bytes of the label are
  // taken off to get the length.
  const auto fields = proc::fields(std::string_view(text).substr(4, text.find('\n') - 4));
  // user nice system idle iowait irq softirq steal (guest time is already in user and nice)
  if (fields.size() < 4) return std::nullopt;
  std::uint64_t values[8] = {};
  // Columns the line does not have stay 0, and the guest columns after the eighth are not read.
  for (std::size_t i = 0; i < 8 && i < fields.size(); ++i) values[i] = proc::to_u64(fields[i]).value_or(0);
  CpuSample sample;
  for (const std::uint64_t v : values) sample.total += v;
  // Idle and iowait are the time not worked. For 100 0 50 800 50 0 0 0 the total is 1000 and busy
  // is 150.
  sample.busy = sample.total - values[3] - values[4];
  return sample;
}

float cpu_usage_between(const CpuSample& earlier, const CpuSample& later) {
  // Also keeps the unsigned subtraction below from wrapping when the samples are out of order.
  if (later.total <= earlier.total) return 0.0f;
  const double total = static_cast<double>(later.total - earlier.total);
  // Checked apart from the total, as this unsigned difference could wrap as well. 300 busy ticks
  // out of 1200 give 25 %.
  const double busy = later.busy >= earlier.busy ? static_cast<double>(later.busy - earlier.busy) : 0.0;
  return static_cast<float>(std::clamp(busy / total * 100.0, 0.0, 100.0));
}

std::optional<MemoryUsage> read_memory_usage() {
  std::string text;
  if (!read_file("/proc/meminfo", text)) return std::nullopt;
  // The key must begin a line, which keeps "Cached:" from matching inside "SwapCached:". Only its
  // first occurrence is looked at, and the figure is in units of 1024 bytes.
  auto kib = [&text](std::string_view key) -> std::optional<std::uint64_t> {
    const auto at = text.find(key);
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return std::nullopt;
    const auto fields = proc::fields(std::string_view(text).substr(at + key.size(), 32));
    if (fields.empty()) return std::nullopt;
    return proc::to_u64(fields[0]);
  };
  const auto total = kib("MemTotal:");
  if (!total) return std::nullopt;
  std::optional<std::uint64_t> available = kib("MemAvailable:");
  // Without the kernel's own estimate, free memory plus buffers and page cache stands in for it; a
  // figure missing there counts as 0.
  if (!available) {
    available = kib("MemFree:").value_or(0) + kib("Buffers:").value_or(0) + kib("Cached:").value_or(0);
  }
  MemoryUsage usage;
  usage.total_bytes = *total * 1024;
  // The comparison keeps the unsigned difference from wrapping. 16000 KiB in total with 10000
  // available gives 6000 * 1024 = 6144000 bytes used.
  usage.used_bytes = *total >= *available ? (*total - *available) * 1024 : 0;
  return usage;
}

}  // namespace tarnwick::core
