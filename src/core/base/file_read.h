#pragma once

#include <string>

#include "core/base/result.h"

namespace tarnwick::core {

// Reads the whole file at `path` into `out` (cleared first), in chunks, so that files whose
// size is not known in advance (those under /proc) come whole too. Reusing `out` across calls
// keeps its capacity. The `Io` error of the failing call otherwise.
Result<void> read_file_into(const char* path, std::string& out);

}  // namespace tarnwick::core
