#pragma once

#include "desktop/app.h"

namespace tarnwick::desktop {

// The tray icon with its four-item menu ("show", "pause", "sep", "quit") and its left-click
// handler, registered with the shell.
gui::ShellResult<void> setup_tray(App& app);

}  // namespace tarnwick::desktop
