#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/system/subprocess.h"

// For tests: a private D-Bus session bus, so that no test reaches the user's own. A dbus-daemon
// of its own listens on a Unix socket in `folder` and DBUS_SESSION_BUS_ADDRESS names it while
// the object lives; the daemon is stopped and the variable put back when it goes. The bus
// activates no services.
namespace tarnwick::testing {

class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the daemon did not start; `failure` says why.
  const std::string& address() const { return address_; }
  const std::string& failure() const { return failure_; }

 private:
  std::optional<core::subprocess::Child> daemon_;
  std::string address_;
  std::string failure_;
  std::optional<std::string> saved_;
};

}  // namespace tarnwick::testing
