#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// velmora runs the tools it ships (launchctl) through the search path. Their folders go at the
// end, so a system tool of the same name, or a stand-in a test puts earlier, still wins.
namespace tarnwick::desktop {

// The folders that hold velmora's own tools, for its executable `exe`: its own folder (the
// build's bin/), then the private tools' folder of an installed tree, ../libexec/tarnwick from
// there, where the tools stay off the system's search path.
std::vector<std::filesystem::path> own_tool_folders(const std::filesystem::path& exe);

// `current` with `folder` appended as its last entry; unchanged when `folder` is already an
// entry. An unset or empty `current` stands for the system's default search path.
std::string search_path_with(std::optional<std::string_view> current, const std::filesystem::path& folder);

// Appends `own_tool_folders(/proc/self/exe)` to PATH with `search_path_with`, for this process's
// own lookups and every child's environment; nothing when the executable's path cannot be read.
// Changes the environment, so it runs at start-up before any other thread exists.
void append_own_tool_folders_to_search_path();

}  // namespace tarnwick::desktop
