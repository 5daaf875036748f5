#include "core/base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tarnwick::core {
namespace {

// Reads `fd` to its end into `out`, failing once it holds more than `max_size` bytes; closes `fd`.
Result<void> read_all(int fd, std::string& out, std::size_t max_size) {
  const auto closing = [fd](int failure) {
    ::close(fd);
    return fail(Error::io_errno(failure));
  };
  char chunk[16384];
  for (;;) {
    // One byte past the limit is enough to know the file is over it.
    const std::size_t room = max_size - out.size();
    const ssize_t count = ::read(fd, chunk, room < sizeof chunk ? room + 1 : sizeof chunk);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return closing(errno);
    }
    out.append(chunk, static_cast<std::size_t>(count));
    if (out.size() > max_size) return closing(EFBIG);
  }
  ::close(fd);
  return ok();
}

// errno for what stands at a path in place of a regular file.
int refusal_of(mode_t mode) {
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EINVAL;
}

}  // namespace

Result<void> read_file_into(const char* path, std::string& out) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  return read_all(fd, out, std::numeric_limits<std::size_t>::max());
}

Result<void> read_file_into(const char* path, std::string& out, std::size_t max_size) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(Error::io_errno(errno));
  struct stat info {};
  int refused = 0;
  if (::fstat(fd, &info) != 0) {
    refused = errno;
  } else if (!S_ISREG(info.st_mode)) {
    refused = EINVAL;
  }
  if (refused != 0) {
    ::close(fd);
    return fail(Error::io_errno(refused));
  }
  return read_all(fd, out, max_size);
}

int open_regular_file(const char* path, int flags, mode_t mode) {
  // Looked at first, so that a device is never opened at all; the open and the check after it
  // catch a file put in place meanwhile.
  struct stat info {};
  if (::lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = refusal_of(info.st_mode);
    return -1;
  }
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader or a socket, opened for writing.
    if (errno == ENXIO) errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  int refused = 0;
  if (::fstat(fd, &info) != 0) {
    refused = errno;
  } else if (!S_ISREG(info.st_mode)) {
    refused = refusal_of(info.st_mode);
  }
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

std::string regular_file_error_text(int errno_value) {
  switch (errno_value) {
    case ELOOP:
      return "a symbolic link, which is not followed";
    case EINVAL:
      return "not a regular file";
    default:
      return Error::os_error_text(errno_value);
  }
}

Result<void> read_regular_file_into(const char* path, std::string& out) {
  out.clear();
  const int fd = open_regular_file(path, O_RDONLY);
  if (fd < 0) return fail(Error::io_errno(errno));
  return read_all(fd, out, std::numeric_limits<std::size_t>::max());
}

}  // namespace tarnwick::core
