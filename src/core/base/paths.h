#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

// The per-user places of Tarnwick. Only `create_private_dirs` creates anything.
namespace tarnwick::core::paths {

// `HOME` when it is set and not empty, else the home directory of the user's account entry.
std::optional<std::filesystem::path> home_dir();

// The settings directory, by the first rule that applies: `TARNWICK_CONFIG_DIR` (valid
// UTF-8, not blank; trimmed), `HOME` (valid UTF-8, even empty) + ".config/tarnwick",
// `APPDATA` (valid UTF-8) + "tarnwick", else ".tarnwick" in the working directory.
std::filesystem::path settings_dir();

// `$XDG_DATA_HOME/tarnwick` (an absolute XDG_DATA_HOME), else ~/.local/share/tarnwick.
std::optional<std::filesystem::path> data_dir();
// `$XDG_CACHE_HOME/tarnwick` (an absolute XDG_CACHE_HOME), else ~/.cache/tarnwick.
std::optional<std::filesystem::path> cache_dir();

// Creates `dir` and each missing parent with mode 0700 (as per-user base directories should
// be: the files below hold webhook addresses with their tokens). Folders that exist keep
// their modes. An existing directory is success; an existing path that is not a directory is
// ENOTDIR; otherwise the error of the failing call.
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace tarnwick::core::paths
