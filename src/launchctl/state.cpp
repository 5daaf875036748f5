/*
 * Reads and writes the small records in a job's folder. A process is recorded by its id and start
 * time, because the system reuses ids. read_identity only says what was written, so pass its
 * result through live() to learn whether that process still runs.
 */
#include "launchctl/state.h"

#include <unistd.h>

#include <cstdio>

#include "core/base/file_read.h"
#include "core/system/proc_table.h"
#include "launchctl/files.h"
#include "launchctl/places.h"

namespace tarnwick::launchctl::state {

Outcome<std::filesystem::path> job_dir(std::string_view label) {
  auto root = places::state_root();
  if (!root) return root;
  return *root / std::string(label);
}

Outcome<void> write_identity(const std::filesystem::path& file, const core::ProcessIdentity& identity) {
  // An unknown start time is written as 0 and is read back as 0, not as unknown.
  return files::write_whole(
      file, std::to_string(identity.pid) + " " + std::to_string(identity.start_time.value_or(0)) + "\n", 0600);
}

std::optional<core::ProcessIdentity> read_identity(const std::filesystem::path& file) {
  const auto text = read_text(file);
  if (!text) return std::nullopt;
  unsigned long pid = 0;
  unsigned long long start = 0;
  char rest = 0;
  // "123 456" is accepted with or without a line feed after it. The upper bound is the largest
  // value of a signed 32-bit process id.
  if (std::sscanf(text->c_str(), "%lu %llu%c", &pid, &start, &rest) < 2 || pid == 0 || pid > 0x7fffffff) {
    return std::nullopt;
  }
  return core::ProcessIdentity{static_cast<std::uint32_t>(pid), start};
}

std::optional<core::ProcessIdentity> live(const std::optional<core::ProcessIdentity>& recorded) {
  if (!recorded) return std::nullopt;
  const auto status = core::read_process_status(recorded->pid);
  // An absent start time equals no real one, so such a record is never live. A process that has
  // ended but is still listed counts as gone.
  if (!status || status->start_time != recorded->start_time || core::is_ended_state(status->state)) return std::nullopt;
  return recorded;
}

core::ProcessIdentity self() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto status = core::read_process_status(pid);
  return core::ProcessIdentity{pid, status ? std::optional<std::uint64_t>(status->start_time) : std::nullopt};
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::string text;
  if (!core::read_file_into(file.c_str(), text)) return std::nullopt;
  return text;
}

}  // namespace tarnwick::launchctl::state
