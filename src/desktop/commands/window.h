#pragma once

#include "desktop/command.h"

namespace tarnwick::desktop::commands {

// Shows and focuses "main", building it anew when it was closed; the shell's error when the
// build fails.
core::TextResult<void> bring_up_main_window(Desktop& app);

// Shows and focuses "main", building it anew when it was closed.
CommandResult show_main_window(Desktop& app);
// Asks the shell to end with exit code 0.
CommandResult quit_app(Desktop& app);

}  // namespace tarnwick::desktop::commands
