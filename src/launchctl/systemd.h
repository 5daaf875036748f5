#pragma once

#include <string>
#include <string_view>

#include "launchctl/failure.h"
#include "launchctl/job.h"
#include "launchctl/target.h"

// The verbs for jobs mapped onto systemd user units, run through `systemctl --user` (found
// through the search path). A job is loaded while its unit file stands in the user's unit
// folder.
namespace tarnwick::launchctl::systemd {

// Whether a user service manager answers: `systemctl --user show-environment` succeeds.
// ("is-system-running" fails on a merely degraded manager, which runs units all the same.)
bool user_manager_answers();

// Whether the job's unit file exists.
bool loaded(std::string_view label);

// Writes the unit, reloads the manager and, when RunAtLoad is set and the job is not
// disabled, enables and starts it. Unit file present: "Bootstrap failed: 5: Input/output
// error", exit 5.
Outcome<void> bootstrap(const Job& job, bool disabled);
// Stops and disables the unit, removes its file and reloads the manager.
Outcome<void> bootout(std::string_view label);
// `enable` / `disable` of a loaded unit; nothing for one that is not loaded.
Outcome<void> set_enabled(std::string_view label, bool enabled);
// `restart` with `kill`, else `start`.
Outcome<void> kickstart(const ServiceTarget& target, bool kill);
Outcome<void> stop(const ServiceTarget& target);
// A readable description from `systemctl --user show`.
Outcome<std::string> print(const ServiceTarget& target);

}  // namespace tarnwick::launchctl::systemd
