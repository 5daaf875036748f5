#pragma once

#include <cstddef>
#include <string>

#include "core/base/result.h"

namespace tarnwick::core {

// Reads the whole file at `path` into `out` (cleared first), in chunks, so that files whose
// size is not known in advance (those under /proc) come whole too. Reusing `out` across calls
// keeps its capacity. The `Io` error of the failing call otherwise.
Result<void> read_file_into(const char* path, std::string& out);

// The same for a file that must stay small. A device or a FIFO could feed a reader for ever
// (or, opened for reading, keep it waiting for a writer), so only a regular file is read and
// the open never waits: anything else is the `Io` error of EINVAL. A file of more than
// `max_size` bytes is the `Io` error of EFBIG ("File too large"); no more than one byte past
// `max_size` is read.
Result<void> read_file_into(const char* path, std::string& out, std::size_t max_size);

}  // namespace tarnwick::core
