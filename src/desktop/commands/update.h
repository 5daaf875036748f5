#pragma once

#include "desktop/command.h"
#include "desktop/commands/update_manifest.h"

// The update check: the manifest at the update address against the application's own version,
// with the download addresses resolved ready to open. Nothing is downloaded.
namespace tarnwick::desktop {

// Read with `VELMORA_UPDATE_URL` whenever it is set, even empty.
inline constexpr const char* kUpdateUrlVariable = "VELMORA_UPDATE_URL";
// No update server exists yet: the built-in address is a reserved name that never answers.
inline constexpr const char* kBuiltInUpdateUrl = "https://updates.velmora.example/vask/version.json";

namespace commands {

// {current_version, latest_version, update_available, published_at, notes, download_page_url,
// download_url} in this order, or the reason no answer could be had.
CommandResult check_update(Desktop& app);

}  // namespace commands

}  // namespace tarnwick::desktop
