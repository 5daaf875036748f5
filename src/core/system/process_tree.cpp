/*
 * Answers questions about process ancestry by reading /proc afresh on each call. Downward, the
 * kernel's per-thread children lists are parsed in place and a breadth-first walk repeats that
 * lookup for each process found; upward, the parent id comes from the parsed stat line. Processes
 * may start or end between two reads, so a result over several of them is no single snapshot.
 */
#include "core/system/process_tree.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <unordered_set>

#include "core/base/file_read.h"
#include "core/system/proc_text.h"

namespace tarnwick::core {

Result<std::vector<std::uint32_t>> process_ids() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return fail(Error::io(errno, "cannot list /proc"));
  std::vector<std::uint32_t> pids;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = proc::to_u64(entry->d_name);
    // Names such as "self" are no whole decimal and drop out here; the range check keeps the
    // narrowing cast exact.
    if (pid && *pid != 0 && *pid <= UINT32_MAX) pids.push_back(static_cast<std::uint32_t>(*pid));
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<std::uint32_t> children_of(std::uint32_t pid) {
  std::vector<std::uint32_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  std::string text;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + entry->d_name + "/children";
    // A thread may end after its folder was listed; its file then fails to open and the other
    // threads still count.
    if (!read_file_into(path.c_str(), text)) continue;
    for (const char* at = text.data(); at < text.data() + text.size();) {
      std::uint32_t child = 0;
      const auto [end, error] = std::from_chars(at, text.data() + text.size(), child);
      if (error == std::errc()) children.push_back(child);
      // On "12 34 " the first pass takes 12 and stops at the blank; there nothing parses, so one
      // step forward reaches 34. Without that step the loop would never end.
      at = end == at ? at + 1 : end;
    }
  }
  ::closedir(dir);
  return children;
}

std::vector<std::uint32_t> descendants_of(std::span<const std::uint32_t> pids) {
  // Seeding with the roots keeps a root that is another root's child out of the result.
  std::unordered_set<std::uint32_t> seen(pids.begin(), pids.end());
  std::vector<std::uint32_t> found;
  for (const std::uint32_t pid : pids) {
    for (const std::uint32_t child : children_of(pid)) {
      if (seen.insert(child).second) found.push_back(child);
    }
  }
  // `found` grows while it is walked: each child's own children join its end.
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Indexing stays valid when push_back reallocates `found`, where an iterator would not.
    for (const std::uint32_t child : children_of(found[i])) {
      if (seen.insert(child).second) found.push_back(child);
    }
  }
  return found;
}

std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
  std::string text;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!read_file_into(path.c_str(), text)) return std::nullopt;
  const auto stat = proc::parse_stat(text);
  if (!stat || stat->ppid == 0 || stat->ppid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(stat->ppid);
}

}  // namespace tarnwick::core
