/*
 * Turns shell events into window changes; neither function returns a result, so a failed hide is
 * dropped, while a failure to show the main window is logged as an error.
 */
#include "desktop/window_events.h"

#include "core/base/log.h"
#include "desktop/commands/window.h"

namespace tarnwick::desktop {

void on_window_event(Desktop& app, const std::string& label, gui::WindowEventKind kind) {
  if (label == "popover" && kind == gui::WindowEventKind::Unfocused) (void)app.shell.hide("popover");
}

void on_activation(Desktop& app) {
  if (auto shown = commands::bring_up_main_window(app); !shown) {
    core::log::error("velmora", "Cannot show the main window to a later start: " + shown.error());
  }
}

}  // namespace tarnwick::desktop
