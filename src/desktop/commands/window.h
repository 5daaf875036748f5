#pragma once

#include "desktop/command.h"

namespace tarnwick::desktop::commands {

// Shows and focuses "main", building it anew when it was closed.
CommandResult show_main_window(App& app);
// Asks the shell to end with exit code 0.
CommandResult quit_app(App& app);

}  // namespace tarnwick::desktop::commands
