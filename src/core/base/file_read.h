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
// (or, opened for reading, keep it waiting for a writer), so only a regular file is read, opened
// as `open_regular_file` opens it (a symbolic link is followed): anything else, a directory
// included, is the `Io` error of EINVAL. A file of more than `max_size`
// bytes is the `Io` error of EFBIG ("File too large"); no more than one byte past `max_size` is
// read.
Result<void> read_file_into(const char* path, std::string& out, std::size_t max_size);

// Whether `open_regular_file` goes through a symbolic link at the last component of its path.
enum class Links { Follow, Refuse };

// Opens the regular file at `path` with `flags` (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT and
// the like; a new file gets `mode` before the umask) and returns its descriptor, close-on-exec,
// for the caller to close. The open never waits: a FIFO or a device could keep it waiting for
// ever (a FIFO opened for reading waits for a writer), so it is opened with O_NONBLOCK and
// O_NOCTTY and kept only when it is a regular file; O_NONBLOCK stays set, which changes nothing
// for a regular file. Refused with an `Io` error whose text says what stands at the path ("not
// a regular file but a FIFO"): a FIFO, a socket or a device (EINVAL) and, with `Links::Refuse`,
// a symbolic link (ELOOP). A directory is EISDIR, with the system's text. Any other failure is
// the `Io` error of the failing call.
Result<int> open_regular_file(const char* path, int flags, Links links, mode_t mode = 0600);

// Reads `fd` from its position to its end into `out` (cleared first); the descriptor stays
// open. The `Io` error of the failing read otherwise.
Result<void> read_to_end(int fd, std::string& out);

// The text of an `open_regular_file` refusal for a caller that words it from the error's code
// alone: what stands at the path for a symbolic link (ELOOP) and for what is neither a regular
// file nor a folder (EINVAL), the system's text otherwise ("Is a directory" says it for a folder).
std::string regular_file_error_text(int errno_value);

// The whole regular file at `path`, opened as `open_regular_file` opens it with `Links::Refuse`,
// into `out` (cleared first); the `Io` error of the failing call, with the codes above.
Result<void> read_regular_file_into(const char* path, std::string& out);

}  // namespace tarnwick::core
