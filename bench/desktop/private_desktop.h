#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "testing/display.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"

// What the benchmarks of the GTK back end run velmora in: a temporary home, a private Xvfb and
// a private session bus, none of them the user's.
namespace tarnwick::bench {

class PrivateDesktop {
 public:
  // Nothing when the X server or the bus did not start (the reason is printed).
  static std::unique_ptr<PrivateDesktop> start() {
    std::unique_ptr<PrivateDesktop> desktop(new PrivateDesktop());
    desktop->home_.unset("WAYLAND_DISPLAY");
    desktop->display_ = testing::Display::start();
    if (!desktop->display_) return nullptr;
    desktop->bus_ = std::make_unique<testing::SessionBus>(desktop->home_.root());
    if (desktop->bus_->address().empty()) {
      std::printf("no private session bus: %s\n", desktop->bus_->failure().c_str());
      return nullptr;
    }
    return desktop;
  }

  testing::TempHome& home() { return home_; }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_->name(); }

 private:
  PrivateDesktop() = default;

  testing::TempHome home_;
  std::optional<testing::Display> display_;
  std::unique_ptr<testing::SessionBus> bus_;
};

}  // namespace tarnwick::bench
