#include "desktop/scheduler.h"

#include <array>
#include <utility>

namespace tarnwick::desktop {

namespace {

constexpr std::array<std::pair<std::string_view, Lane>, 10> kWaitingCommands{{
    {"test_webhook", Lane::Requests},
    {"check_update", Lane::Requests},
    // The status probes the socket for up to 300 ms; start, stop and the auto-restart switch
    // compute it and poll it for up to 5 s per path; installing and uninstalling wait for
    // launchctl's supervisor to come up or go.
    {"get_daemon_status", Lane::Waits},
    {"start_daemon", Lane::Waits},
    {"stop_daemon", Lane::Waits},
    {"set_auto_restart", Lane::Waits},
    {"install_service", Lane::Waits},
    {"uninstall_service", Lane::Waits},
    // Two CPU samples 200 ms apart.
    {"get_system_metrics", Lane::Waits},
    // xdg-mime's look-up of the file manager, up to 5 s.
    {"open_file_location", Lane::Waits},
}};

}  // namespace

Lane lane_of(std::string_view command) {
  for (const auto& [name, lane] : kWaitingCommands) {
    if (name == command) return lane;
  }
  return Lane::Runtime;
}

asio::any_io_executor executor_for(const Desktop& app, std::string_view command) {
  switch (lane_of(command)) {
    case Lane::Requests:
      return app.requests;
    case Lane::Waits:
      return app.waits;
    case Lane::Runtime:
      break;
  }
  return app.runtime;
}

}  // namespace tarnwick::desktop
