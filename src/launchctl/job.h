#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launchctl/failure.h"
#include "launchctl/plist.h"

// What a property list asks of one per-user job, checked once so that every back end can use
// it as it stands.
namespace tarnwick::launchctl {

struct Job {
  std::string label;
  std::vector<std::string> program_arguments;  // the program first; never empty
  bool run_at_load = false;
  bool keep_alive = false;
  std::optional<std::string> stdout_path;                        // absolute
  std::optional<std::string> stderr_path;                        // absolute
  std::vector<std::pair<std::string, std::string>> environment;  // in the list's order
};

// Whether `label` may name a job. It becomes part of file names (the unit file, the autostart
// entry, the state folder) and a unit name given to systemctl, so only letters, digits, '.', '_'
// and '-' are allowed, it must not begin with '.' or '-' and has at most 200 bytes.
bool is_valid_label(std::string_view label);

// The job of a parsed list. Errors name the key at fault: a missing or wrong-typed Label or
// ProgramArguments, a label that `is_valid_label` refuses, a relative output path, an
// environment name that is empty or holds '=', a text holding a NUL. Keys the list may carry
// besides those above are ignored.
Outcome<Job> job_from_plist(const PlistValue& plist);

}  // namespace tarnwick::launchctl
