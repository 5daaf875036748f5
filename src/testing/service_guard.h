#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "core/system/terminate.h"
#include "testing/patience.h"
#include "testing/processes.h"

// For tests: the services a test started in the background (not its own children), ended by
// SIGKILL when the guard goes, even after a failed assertion. Each is held by its identity when
// adopted, so an id that has passed to another process since is never signalled.
namespace tarnwick::testing {

class ServiceGuard {
 public:
  ServiceGuard() = default;
  ServiceGuard(const ServiceGuard&) = delete;
  ServiceGuard& operator=(const ServiceGuard&) = delete;
  ~ServiceGuard() {
    for (const core::ProcessIdentity& identity : adopted_) {
      (void)core::ProcessManager::terminate_and_wait(identity,
                                                     core::TerminationPolicy::force(patient(std::chrono::seconds(5))));
    }
  }

  void adopt(pid_t pid) { adopted_.push_back(identity_of(pid)); }

 private:
  std::vector<core::ProcessIdentity> adopted_;
};

}  // namespace tarnwick::testing
