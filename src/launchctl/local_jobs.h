#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launchctl/failure.h"
#include "launchctl/job.h"
#include "launchctl/target.h"

// The verbs for jobs run by this tool's own supervisor (where no user service manager
// answers): each loaded job has one detached supervisor process and a state folder.
namespace tarnwick::launchctl::local_jobs {

// Whether the job has a state folder with a live supervisor. (A folder left behind by a
// supervisor that is gone, after a crash or a reboot, is cleared by the next bootstrap or
// bootout.)
bool loaded(std::string_view label);

// Loads the job: its state folder, a copy of the list at `plist_path` (`plist_text`), and a
// supervisor that starts the program now when RunAtLoad is set and the job is not disabled;
// returns once the supervisor is ready. Already loaded: "Bootstrap failed: 5: Input/output
// error", exit 5.
Outcome<void> bootstrap(const Job& job, const std::string& plist_path, const std::string& plist_text);

// Ends the program and the supervisor and removes the state. Not loaded: "Boot-out failed: 3:
// No such process", exit 3.
Outcome<void> bootout(std::string_view label);

// Starts the program now; with `kill`, a running one is ended first. Without it a running
// program is left as it is. Returns once the new run has started (or failed to).
Outcome<void> kickstart(const ServiceTarget& target, bool kill);

// Ends the current run and keeps the job down until it is kickstarted, KeepAlive or not (a
// program that ends by itself is still restarted with KeepAlive). Returns once it has ended.
Outcome<void> stop(const ServiceTarget& target);

// A readable description of the loaded job.
Outcome<std::string> print(const ServiceTarget& target);

}  // namespace tarnwick::launchctl::local_jobs
