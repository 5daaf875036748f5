#pragma once

// What the cross-process tests of velmora's service control share: the real velmora and the
// real launchctl front at LAUNCHCTL_PATH on its own supervisor (a stand-in `systemctl` that
// fails comes first on the search path), with everything they started ended afterwards.
#include <signal.h>
#include <unistd.h>

#include "core/system/terminate.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/stand_in.h"
#include "velmora_fixture.h"

namespace tarnwick::service_test {

inline constexpr const char* kLabel = "com.tarnwick.daemon";

class ServiceControlFixture : public VelmoraFixture {
 protected:
  ServiceControlFixture() : tools_(home_) { tools_.add("systemctl", "echo 'Failed to connect to bus' >&2\nexit 1"); }
  // Unloads the job and ends every supervisor and service process the test saw, by identity.
  ~ServiceControlFixture() override {
    (void)core::subprocess::run(LAUNCHCTL_PATH, {"bootout", domain(), plist().string()},
                                core::subprocess::Options{{}, std::chrono::seconds(60)});
    for (const core::ProcessIdentity& seen : seen_) {
      (void)core::ProcessManager::terminate_and_wait(seen,
                                                     core::TerminationPolicy::force(patient(std::chrono::seconds(2))));
    }
  }

  static std::string domain() { return "gui/" + std::to_string(::getuid()); }
  fs::path plist() const {
    return home_.root() / "home" / "Library" / "LaunchAgents" / (std::string(kLabel) + ".plist");
  }
  fs::path job_state() const { return home_.root() / "run" / "tarnwick-launchctl" / kLabel; }

  // The command's answer: its JSON value, or its error text as a JSON string.
  json call(const std::string& command, const std::string& body = "{}") {
    auto reply = invoke(command, body);
    if (!reply) return "no answer";
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return reply->status == 200 ? json::parse(reply->body) : json(reply->body);
  }

  // velmora prints its address before its command handler is installed; until then a command
  // is not found. True once a command is answered.
  bool answers_commands() {
    return eventually([&] {
      auto reply = invoke("get_daemon_status");
      return reply && reply->status == 200;
    });
  }

  // The status once `ready` holds for it (or the last one seen); remembers the supervisor and
  // the service it names.
  json status_when(const std::function<bool(const json&)>& ready) {
    json status;
    eventually([&] {
      status = call("get_daemon_status");
      return ready(status);
    });
    remember_job();
    if (status.is_object() && status["pid"].is_number())
      seen_.push_back(testing::identity_of(status["pid"].get<pid_t>()));
    return status;
  }
  // Runs `command` (a start or an installation) and waits until the service is up: its status,
  // which `up` tells apart from a failure.
  json up_after(const std::string& command) {
    EXPECT_EQ(call(command), json()) << command << ": " << log_text();
    return status_when(up);
  }
  // An error text (a JSON string) is neither up nor down.
  static bool up(const json& s) {
    return s.is_object() && s["running"] == true && s["ipc_connected"] == true && s["pid"].is_number();
  }
  static bool down(const json& s) { return s.is_object() && s["running"] == false; }

  void remember_job() {
    for (const char* record : {"supervisor", "job"}) {
      long pid = 0;
      unsigned long long start = 0;
      std::ifstream in(job_state() / record);
      if (in >> pid >> start) seen_.push_back(core::ProcessIdentity{static_cast<std::uint32_t>(pid), start});
    }
  }

  testing::StandInTools tools_;
  std::vector<core::ProcessIdentity> seen_;
};

}  // namespace tarnwick::service_test
