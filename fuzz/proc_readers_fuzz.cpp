// Feeds arbitrary file contents to the readers of /proc/<pid>/stat, status and cmdline, as a
// process can shape them (its name and arguments are its own to choose). Besides not
// crashing: a stat line written from what was read reads back the same, a status line with
// the uid read gives that uid again, the arguments joined by NUL give the file back, and the
// name shown is the kernel's or a longer base name that starts with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system/proc_table.h"
#include "core/system/proc_text.h"
#include "property.h"

using namespace tarnwick::core;
using tarnwick::fuzz::require;

namespace {

// "1 (comm) S ppid ..." with the fields read at their places and 0 everywhere else.
std::string stat_line(const proc::StatFields& stat) {
  std::vector<std::string> after(50, "0");
  after[0] = std::string(1, stat.state);
  after[1] = std::to_string(stat.ppid);
  after[11] = std::to_string(stat.utime);
  after[12] = std::to_string(stat.stime);
  after[19] = std::to_string(stat.start_time);
  after[21] = std::to_string(stat.rss);
  std::string line = "1 (" + stat.comm + ")";
  for (const std::string& field : after) line += " " + field;
  return line + "\n";
}

void check_stat(std::string_view text) {
  const std::optional<proc::StatFields> stat = proc::parse_stat(text);
  if (!stat) return;
  const std::string line = stat_line(*stat);
  require(proc::parse_stat(line) == stat, "a stat line written from its fields reads back the same", line);
}

void check_status(std::string_view text) {
  const std::optional<std::uint32_t> uid = proc::parse_status_uid(text);
  if (!uid) return;
  const std::string status = "Name:\tx\nUid:\t" + std::to_string(*uid) + "\t0\t0\t0\n";
  require(proc::parse_status_uid(status) == uid, "a status with the uid read gives it again", status);
}

void check_cmdline(std::string_view bytes) {
  const std::vector<std::string> args = proc::split_cmdline(bytes);
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += '\0';
    joined += args[i];
  }
  if (bytes.ends_with('\0')) bytes.remove_suffix(1);
  require(joined == bytes, "the arguments joined by NUL give the file back");
}

void check_name(std::string_view input) {
  // The name, the executable and the first argument, cut at line feeds.
  const auto [comm, rest] = tarnwick::fuzz::split_at(input, '\n');
  const auto [exe, arg] = tarnwick::fuzz::split_at(rest, '\n');
  const std::string name = full_process_name(comm, exe, arg);
  require(name == comm || (name.size() > comm.size() && name.starts_with(comm) && name.find('/') == std::string::npos),
          "the name shown is the kernel's or a longer base name that starts with it", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_stat(bytes);
  check_status(bytes);
  check_cmdline(bytes);
  check_name(bytes);
  return 0;
}
