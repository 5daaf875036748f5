#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace tarnwick::core {

// Writes all of `text` to `fd`, resuming after interruptions; false (errno set) on a failure.
bool write_all(int fd, std::string_view text);

// Makes the open file at `fd` its owner's alone: a file of the effective user's own whose mode
// is other than 0600 (after a restore or a chmod) is set to 0600; another user's file is left as
// it is. The `Io` error of the failing call otherwise.
Result<void> keep_private(int fd);

// Replaces the content of the file at `path` with `text` in place, creating the file (mode 0666
// before the umask) when it is missing. The `Io` error of the failing call otherwise.
Result<void> write_file(const char* path, std::string_view text);

// Replaces the file at `path` with one holding `text` and exactly `mode`, in one step: the text
// goes to a temporary file beside it (".<name>.<pid>-<thread>.tmp"), which is flushed to disk
// and renamed over `path`, so a reader sees the old file or the new one, never a part. Whatever
// stands at `path`, a symbolic link included, is replaced, never written through. Temporary
// files that writers which have died since left beside `path` are removed first. The `Io` error
// of the failing step otherwise; this call's temporary file never remains.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace tarnwick::core
