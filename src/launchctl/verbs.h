#pragma once

#include <string>
#include <vector>

// The command line: `launchctl <verb> <arguments>`, answered as launchctl answers it, on the
// back end that serves the job (a user systemd when one answers, else the own supervisor).
namespace tarnwick::launchctl {

// Runs one command (the arguments after the program name) and returns its exit status; what
// it reports goes to standard output and standard error.
int run_command(const std::vector<std::string>& args);

}  // namespace tarnwick::launchctl
