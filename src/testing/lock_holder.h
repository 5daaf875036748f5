#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/system/subprocess.h"

namespace tarnwick::testing {

// Another process holding an exclusive `flock` on `path` (util-linux's flock without a fork, so
// the child itself holds it; a missing file is created) until it is ended or its handle goes,
// run as the user `uid` (with the group of that number and no others) when one is given; nothing
// when it did not have the lock within 10 s.
inline std::optional<core::subprocess::Child> hold_flock(const std::filesystem::path& path,
                                                         std::optional<uid_t> uid = std::nullopt) {
  std::vector<std::string> arguments{"--no-fork", path.string(), "sh", "-c", "echo held; exec sleep 600"};
  std::string program = "flock";
  if (uid) {
    const std::string id = std::to_string(*uid);
    arguments.insert(arguments.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", "flock"});
    program = "setpriv";
  }
  auto holder = core::subprocess::Child::spawn(program, arguments);
  if (!holder || holder->read_line(std::chrono::seconds(10)) != "held") return std::nullopt;
  return std::move(*holder);
}

// What may stand at the path of a lock file that the lock must refuse rather than follow or
// share: a file of the user `other` (for a test running as root) and a symbolic link to
// `elsewhere`, each with the text of its refusal.
struct PlantedLock {
  std::string name;
  std::function<void()> plant;
  std::string refusal;
};
inline std::vector<PlantedLock> planted_locks(const std::filesystem::path& lock, const std::filesystem::path& elsewhere,
                                              uid_t other) {
  return {
      {"another user's file",
       [lock, other] {
         std::ofstream{lock};
         std::filesystem::permissions(lock, std::filesystem::perms(0600));
         if (::chown(lock.c_str(), other, other) != 0) std::abort();
       },
       "it belongs to uid " + std::to_string(other) + ", not to uid " + std::to_string(::geteuid())},
      {"a link", [lock, elsewhere] { std::filesystem::create_symlink(elsewhere, lock); },
       "not a regular file but a symbolic link"},
  };
}

}  // namespace tarnwick::testing
