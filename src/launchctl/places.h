#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launchctl/failure.h"

// Where this tool keeps what it writes, by XDG's rules. Nothing here creates anything.
namespace tarnwick::launchctl::places {

// The absolute path of the running launchctl, which supervisors and log-in entries run again.
std::string this_program();

// `$XDG_CONFIG_HOME` (when absolute), else ~/.config.
Outcome<std::filesystem::path> config_home();

// The supervisor's state: `$XDG_RUNTIME_DIR/tarnwick-launchctl` (when absolute), else
// "launchctl" in Tarnwick's cache folder, which outlives a reboot (stale records are told
// apart by the recorded processes' start times).
Outcome<std::filesystem::path> state_root();

// `<config home>/systemd/user/<label>.service`.
Outcome<std::filesystem::path> unit_file(std::string_view label);
// `<config home>/autostart/<label>.desktop`.
Outcome<std::filesystem::path> autostart_entry(std::string_view label);
// The marks of disabled jobs: `<config home>/tarnwick-launchctl/disabled/<label>`; they last
// across log-ins as launchd's overrides do.
Outcome<std::filesystem::path> disabled_mark(std::string_view label);

}  // namespace tarnwick::launchctl::places
