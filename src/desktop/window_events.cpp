#include "desktop/window_events.h"

namespace tarnwick::desktop {

void on_window_event(Desktop& app, const std::string& label, gui::WindowEventKind kind) {
  if (label == "popover" && kind == gui::WindowEventKind::Unfocused) (void)app.shell.hide("popover");
}

}  // namespace tarnwick::desktop
