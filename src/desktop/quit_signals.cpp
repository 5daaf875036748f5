#include "desktop/quit_signals.h"

#include <csignal>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "desktop/router.h"

namespace tarnwick::desktop {

namespace {

constexpr const char* kTarget = "velmora";

}  // namespace

QuitSignals::QuitSignals(Desktop& app) : app_(app), signals_(app.runtime, SIGTERM, SIGINT) {
  signals_.async_wait([this](const std::error_code& failed, int number) {
    // Cancelled only when the object goes, as the process ends.
    if (failed) return;
    core::log::info(kTarget, number == SIGTERM ? "Received SIGTERM" : "Received SIGINT");
    // The quit itself is the command's, so that both roads end alike.
    (void)find_command("quit_app")->run(app_, nlohmann::json::object());
  });
}

}  // namespace tarnwick::desktop
