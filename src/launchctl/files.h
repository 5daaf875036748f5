#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "launchctl/failure.h"

// The files this tool writes: whole, replaced in one step, in folders of the user's own.
namespace tarnwick::launchctl::files {

// Replaces `path` with a file of `text` and `mode` as `core::replace_file` does (temporary file
// beside it, flushed and renamed, a link at `path` replaced rather than followed), so a reader
// sees the old file or the new one, never a part. Missing parent folders are made with mode
// 0700. The failure names the path.
Outcome<void> write_whole(const std::filesystem::path& path, std::string_view text, mode_t mode);

// Removes the file; a missing one is success.
Outcome<void> remove_if_present(const std::filesystem::path& path);

}  // namespace tarnwick::launchctl::files
