#pragma once

#include <string>
#include <string_view>

#include "launchctl/failure.h"
#include "launchctl/job.h"

// The systemd user unit that stands for a job where a user service manager runs.
namespace tarnwick::launchctl {

// "<label>.service".
std::string unit_name(std::string_view label);

// The unit file's text: ExecStart from ProgramArguments, Restart= from KeepAlive (restarts
// held 10 s apart and never given up, as a kept-alive job is), output appended to the two
// paths, Environment= from EnvironmentVariables and WantedBy=default.target for RunAtLoad.
// Every argument and variable is quoted so that systemd reads it back unchanged ('%' and, in
// command lines, '$' doubled). An error (exit status 1) when a value cannot be written into a
// unit so that systemd reads it as meant: a program beginning with one of ExecStart's prefix
// characters "@-:+!", holding a quote, backslash or control character, or relative with a '/';
// an output path with a control character, a final backslash or blank, or a ".." component; a
// variable name other than letters, digits and '_' not beginning with a digit.
Outcome<std::string> render_unit_file(const Job& job);

}  // namespace tarnwick::launchctl
