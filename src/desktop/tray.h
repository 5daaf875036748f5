#pragma once

#include "desktop/desktop.h"

namespace tarnwick::desktop {

// The tray icon, titled "Velmora", with its four-item menu ("show", "pause", "sep", "quit") and
// its left-click handler, registered with the shell. "show" builds a closed main window anew;
// "pause" toggles the pause of idle supervision, shown by its check mark; "sep" is the menu's
// divider line. A tray icon that cannot be decoded or built fails it.
core::TextResult<void> setup_tray(Desktop& app);

// Shows whether idle supervision is paused as the check mark of the "pause" item.
void show_idle_pause(Desktop& app, bool paused);

// The left click: hides the popover when it is shown, else places it beside the tray icon,
// shows it with focus and puts it back in place after each wait of `kRepositionDelays` (placement.h)
// that finds it moved.
void toggle_popover(Desktop& app, const gui::TrayClick& click);

}  // namespace tarnwick::desktop
