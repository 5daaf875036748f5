#pragma once

#include <string_view>

#include "core/base/result.h"

namespace tarnwick::core {

// Writes all of `text` to `fd`, resuming after interruptions; false (errno set) on a failure.
bool write_all(int fd, std::string_view text);

// Replaces the content of the file at `path` with `text` in place, creating the file (mode 0666
// before the umask) when it is missing. The `Io` error of the failing call otherwise.
Result<void> write_file(const char* path, std::string_view text);

}  // namespace tarnwick::core
