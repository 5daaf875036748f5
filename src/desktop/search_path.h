#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// velmora runs the tools it ships (launchctl) through the search path. Its own folder goes at
// the end, so a system tool of the same name, or a stand-in a test puts earlier, still wins.
namespace tarnwick::desktop {

// `current` with `folder` appended as its last entry; unchanged when `folder` is already an
// entry. An unset or empty `current` stands for the system's default search path.
std::string search_path_with(std::optional<std::string_view> current, const std::filesystem::path& folder);

// Sets PATH to `search_path_with(PATH, the folder of /proc/self/exe)`, for this process's own
// lookups and every child's environment; nothing when the executable's path cannot be read.
// Changes the environment, so it runs at start-up before any other thread exists.
void append_own_folder_to_search_path();

}  // namespace tarnwick::desktop
