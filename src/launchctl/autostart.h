#pragma once

#include <string>
#include <string_view>
#include <vector>

// The XDG autostart entry that loads a job again at log-in where this tool supervises jobs
// itself (a systemd user unit is enabled instead).
namespace tarnwick::launchctl {

// One argument of an Exec line as the Desktop Entry rules read it back: quoted in double
// quotes when it holds a reserved character (with '"', '`', '$' and '\' escaped inside), '%'
// doubled, then escaped as a string value ('\' doubled, line breaks and tabs as \n, \t, \r).
std::string desktop_exec_argument(std::string_view argument);

// The entry's text for the job `label`, running `command` (the program first) at log-in.
std::string render_autostart_entry(std::string_view label, const std::vector<std::string>& command);

}  // namespace tarnwick::launchctl
