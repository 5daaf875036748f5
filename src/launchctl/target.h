#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "launchctl/failure.h"

// The names launchctl gives to where a job lives: the domain "gui/<uid>" and the service
// target "gui/<uid>/<label>". Only the calling user's own domain is served.
namespace tarnwick::launchctl {

struct ServiceTarget {
  uid_t uid = 0;
  std::string label;

  std::string text() const { return "gui/" + std::to_string(uid) + "/" + label; }
};

// "gui/<uid>" for `current_uid`. Another user's uid, or anything else, is a failure.
Outcome<uid_t> parse_domain(std::string_view text, uid_t current_uid);
// "gui/<uid>/<label>" for `current_uid`, with a label that `is_valid_label` accepts.
Outcome<ServiceTarget> parse_service_target(std::string_view text, uid_t current_uid);

}  // namespace tarnwick::launchctl
