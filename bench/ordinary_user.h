#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/patience.h"

// What the benchmarks that run the programs as an ordinary user share: who that is (this user,
// or nobody when the benchmark runs as root, since root's scans read every process), and
// starting programs and helper children as that user.
namespace tarnwick::bench {

struct OrdinaryUser {
  std::optional<uid_t> uid;  // set when the programs drop root
  gid_t gid = 0;
  std::string name;

  // Nothing, with a line printed, when this is root and there is no user nobody.
  static std::optional<OrdinaryUser> find() {
    if (::geteuid() != 0) {
      return OrdinaryUser{std::nullopt, ::getegid(), "this user (uid " + std::to_string(::geteuid()) + ")"};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      std::printf("no user nobody to run the programs as\n");
      return std::nullopt;
    }
    return OrdinaryUser{nobody->pw_uid, nobody->pw_gid, "nobody (uid " + std::to_string(nobody->pw_uid) + ")"};
  }

  // `program` and `args` run as this user.
  core::Result<core::subprocess::Child> spawn(const std::string& program, std::vector<std::string> args,
                                              const core::subprocess::Options& options = {}) const {
    if (!uid) return core::subprocess::Child::spawn(program, args, options);
    std::vector<std::string> dropped{"--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(gid),
                                     "--clear-groups", "--", program};
    dropped.insert(dropped.end(), args.begin(), args.end());
    return core::subprocess::Child::spawn("setpriv", dropped, options);
  }

  // As `spawn`, then waits up to 10 s for a first line that starts with `ready_prefix` (none
  // when it is empty); nothing, with the reason printed, when the program did not get ready.
  std::optional<core::subprocess::Child> start(const std::string& program, std::vector<std::string> args,
                                               const core::subprocess::Options& options,
                                               std::string_view ready_prefix) const {
    auto child = spawn(program, std::move(args), options);
    if (!child) {
      std::printf("%s did not start: %s\n", program.c_str(), child.error().to_string().c_str());
      return std::nullopt;
    }
    if (!ready_prefix.empty()) {
      const std::string line = child->read_line(testing::patient(std::chrono::seconds(10))).value_or("");
      if (!line.starts_with(ready_prefix)) {
        const std::string errors = child->wait(std::chrono::seconds(1)).stderr_text;
        std::printf("%s did not get ready: \"%s\" %s\n", program.c_str(), line.c_str(), errors.c_str());
        return std::nullopt;
      }
    }
    return std::move(*child);
  }

  // A helper child of src/testing/child.h in `role`, run as this user.
  std::optional<testing::HelperChild> helper(std::string_view role, std::string_view argument) const {
    if (!uid) return testing::start_helper(role, argument);
    return testing::start_helper_for_user(*uid, role, argument);
  }

  // The folder and all in it become the user's, as a log-in would leave a home.
  void own(const std::filesystem::path& root) const {
    if (!uid) return;
    if (::chown(root.c_str(), *uid, gid) != 0) std::perror("chown");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (::lchown(entry.path().c_str(), *uid, gid) != 0) std::perror("chown");
    }
  }
};

}  // namespace tarnwick::bench
