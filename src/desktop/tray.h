#pragma once

#include "desktop/desktop.h"

namespace tarnwick::desktop {

// The tray icon with its four-item menu ("show", "pause", "sep", "quit") and its left-click
// handler, registered with the shell. A tray icon that cannot be decoded or built fails it.
gui::ShellResult<void> setup_tray(Desktop& app);

// The left click: hides the popover when it is shown, else places it beside the tray icon,
// shows it with focus and keeps it in place for the next 810 ms.
void toggle_popover(Desktop& app, const gui::TrayClick& click);

}  // namespace tarnwick::desktop
