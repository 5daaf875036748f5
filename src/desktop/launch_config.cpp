/*
 * Describes the main window and the popover for the shell. The start and rebuilt main windows
 * share one builder that takes only the title, so a change to their layout reaches both.
 */
#include "desktop/launch_config.h"

namespace tarnwick::desktop {

namespace {

gui::WindowConfig main_window(std::string title) {
  gui::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::move(title);
  w.size = {1024, 768};
  w.center = true;
  w.title_bar_overlay = true;
  w.hidden_title = true;
  w.traffic_light_position = gui::Position{12, 16};
  return w;
}

// Has no frame, stays above other windows and skips the taskbar; it also takes no focus when
// built.
gui::WindowConfig popover_window() {
  gui::WindowConfig w;
  w.label = "popover";
  w.url = "/popover";
  w.title = "Velmora Popover";
  w.size = {340, 480};
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus = false;
  return w;
}

}  // namespace

LaunchConfig launch_config() { return LaunchConfig{kVersion, {main_window(kProductName), popover_window()}}; }

gui::WindowConfig rebuilt_main_window() { return main_window("Tarnwick"); }

}  // namespace tarnwick::desktop
