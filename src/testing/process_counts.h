#pragma once

// How many threads and open descriptors a process has, from /proc; for tests that bound them.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::testing {

// The number of entries in /proc/<pid>/<folder>; 0 when it cannot be read.
inline std::size_t proc_entries(pid_t pid, const char* folder) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, error);
  std::size_t count = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

inline std::size_t thread_count(pid_t pid = ::getpid()) { return proc_entries(pid, "task"); }
// Counting its own descriptors, a process sees one more: the directory being read.
inline std::size_t descriptor_count(pid_t pid = ::getpid()) { return proc_entries(pid, "fd"); }

// The children of a process, from the lists its threads keep; zombies included.
inline std::vector<pid_t> child_pids(pid_t pid = ::getpid()) {
  std::vector<pid_t> children;
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::ifstream list(it->path() / "children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

}  // namespace tarnwick::testing
