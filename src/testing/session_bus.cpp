#include "testing/session_bus.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace {

constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";

// A session bus that anyone on it may use fully, with no service directories.
std::string config_for(const std::filesystem::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& folder) {
  if (const char* value = ::getenv(kVariable)) saved_ = value;
  // Until the daemon answers, the variable names a socket that nobody listens on, so that even
  // a failed start never leads a test to the user's own bus.
  ::setenv(kVariable, ("unix:path=" + (folder / "no-session-bus").string()).c_str(), 1);
  const std::filesystem::path config = folder / "session-bus.conf";
  std::ofstream(config) << config_for(folder / "session-bus");
  auto daemon = core::subprocess::Child::spawn(
      "dbus-daemon", {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"});
  if (!daemon) {
    failure_ = "dbus-daemon did not start: " + daemon.error().to_string();
    return;
  }
  daemon_.emplace(std::move(*daemon));
  auto line = daemon_->read_line(patient(std::chrono::seconds(10)));
  if (!line || line->empty()) {
    failure_ = "dbus-daemon printed no address: " + daemon_->wait(std::chrono::seconds(1)).stderr_text;
    daemon_.reset();
    return;
  }
  address_ = *line;
  ::setenv(kVariable, address_.c_str(), 1);
}

SessionBus::~SessionBus() {
  if (daemon_) {
    daemon_->signal(SIGTERM);
    (void)daemon_->wait(patient(std::chrono::seconds(5)));
  }
  if (saved_) {
    ::setenv(kVariable, saved_->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

}  // namespace tarnwick::testing
