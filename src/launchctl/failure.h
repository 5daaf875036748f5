#pragma once

#include <string>
#include <utility>

#include "core/base/result.h"

namespace tarnwick::launchctl {

// Why a step failed: the message the user reads on standard error, and the exit status the
// command ends with (launchctl's numbers where callers look at them).
struct Failure {
  std::string message;
  int exit_code = 1;
};

// The exit status of a command line that cannot be read (a bad verb, target or label), as
// sysexits' EX_USAGE.
inline constexpr int kUsageExit = 64;

template <typename T>
using Outcome = core::Result<T, Failure>;

inline Failure failure(std::string message, int exit_code = 1) { return Failure{std::move(message), exit_code}; }

}  // namespace tarnwick::launchctl

namespace tarnwick::launchctl {

// launchctl's own answers that callers look for.
// Bootstrapping a job that is already loaded.
inline Failure already_loaded() { return failure("Bootstrap failed: 5: Input/output error", 5); }
// Booting out a job that is not loaded.
inline Failure not_loaded_for_bootout() { return failure("Boot-out failed: 3: No such process", 3); }
// Any other verb on a job that is not loaded.
inline Failure service_not_found(const std::string& label, unsigned uid) {
  return failure("Could not find service \"" + label + "\" in domain for gui: " + std::to_string(uid), 113);
}

}  // namespace tarnwick::launchctl
