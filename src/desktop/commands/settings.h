#pragma once

#include "core/settings/records.h"
#include "desktop/command.h"

namespace tarnwick::desktop::commands {

// The settings document from the settings file (the defaults when there is none).
CommandResult get_config(Desktop& app);
// Writes the whole document over the settings file; nobody else is told.
CommandResult save_config(Desktop& app, const core::AppConfig& config);

}  // namespace tarnwick::desktop::commands
