#pragma once

#include <string>
#include <vector>

namespace tarnwick::daemon {

// Whether any argument, the program path included, is exactly "-d" or "--daemon".
bool has_daemon_flag(const std::vector<std::string>& args);

// The whole life of tarnwickd: logging, settings, detaching, the PID file, the runtime and
// the service loop. Returns the exit status: 0 after a clean stop, 1 after a start-up error
// (reported on standard error).
int run_tarnwickd(const std::vector<std::string>& args);

}  // namespace tarnwick::daemon
