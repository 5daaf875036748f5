#pragma once

#include <sys/types.h>

#include <filesystem>

#include "daemon/error_chain.h"

namespace tarnwick::daemon {

struct DaemonizeOptions {
  std::filesystem::path working_directory = "/";
  mode_t umask = 027;
  int stdout_fd = -1;  // the descriptors standard output and error are pointed at
  int stderr_fd = -1;
};

// Detaches from the terminal with two forks. The starting process waits for its child and
// exits with the child's status; it never returns. The child changes directory, calls setsid,
// sets the file-creation mask, forks again and exits with 0. The grandchild reads standard
// input from /dev/null, points standard output and error at the given descriptors and returns
// success. A failure returns its system error in whichever process it happened (the child's
// failure also ends the starter with that status).
DaemonResult<void> daemonize(const DaemonizeOptions& options);

}  // namespace tarnwick::daemon
