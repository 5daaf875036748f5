#pragma once

#include <sys/types.h>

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

// Opens `path` with `flags` (close-on-exec added) only when a regular file stands there, or
// nothing and `flags` hold O_CREAT (the file is made with `mode`). The open never waits and never
// follows a symbolic link: a FIFO opened for reading waits for a writer, and for writing for a
// reader, and a link may aim the caller at a file it should not touch. The descriptor, or -1
// with errno: ELOOP for a symbolic link, EISDIR for a folder, EINVAL for anything else that is
// no regular file (a FIFO, a socket, a device), else the open's own.
int open_regular_file(const char* path, int flags, mode_t mode = 0);

// The text of an `open_regular_file` failure: what stands at the path for a symbolic link and
// for what is neither a regular file nor a folder, the system's text otherwise ("Is a
// directory" says it for a folder).
std::string regular_file_error_text(int errno_value);

// `read_file_into` for a regular file opened as `open_regular_file` opens it; the `Io` error of
// the failing call (with the errno values above for what is no regular file).
Result<void> read_regular_file_into(const char* path, std::string& out);

}  // namespace tarnwick::core
