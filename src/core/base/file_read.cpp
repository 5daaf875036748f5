#include "core/base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::core {
namespace {

// Reads `fd` to its end into `out`, failing once it holds more than `max_size` bytes.
Result<void> read_all(int fd, std::string& out, std::size_t max_size) {
  out.clear();
  char chunk[16384];
  for (;;) {
    // One byte past the limit is enough to know the file is over it.
    const std::size_t room = max_size - out.size();
    const ssize_t count = ::read(fd, chunk, room < sizeof chunk ? room + 1 : sizeof chunk);
    if (count == 0) return ok();
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io_errno(errno));
    }
    out.append(chunk, static_cast<std::size_t>(count));
    if (out.size() > max_size) return fail(Error::io_errno(EFBIG));
  }
}

// Reads `fd` as `read_all` does and closes it.
Result<void> read_and_close(int fd, std::string& out, std::size_t max_size) {
  Result<void> read = read_all(fd, out, max_size);
  ::close(fd);
  return read;
}

// What a file of `mode` is, for a message; empty for a regular file.
std::string_view kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return {};
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFLNK:
      return "a symbolic link";
    default:
      return "neither a file nor a folder";
  }
}

Error not_regular(int code, std::string_view kind) {
  return Error::io(code, "not a regular file but " + std::string(kind));
}

// The error of an open that failed with `error`: said plainly when what stands at `path` is
// what the open refused (a link refused by O_NOFOLLOW, a FIFO without a reader that a
// non-blocking open for writing refuses with ENXIO).
Error open_failure(const char* path, int error) {
  struct stat found {};
  if ((error == ELOOP || error == ENXIO) && ::lstat(path, &found) == 0) {
    if (S_ISLNK(found.st_mode)) return not_regular(ELOOP, kind_of(found.st_mode));
    if (!S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) return not_regular(EINVAL, kind_of(found.st_mode));
  }
  return Error::io_errno(error);
}

}  // namespace

Result<void> read_file_into(const char* path, std::string& out) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  return read_and_close(fd, out, std::numeric_limits<std::size_t>::max());
}

Result<void> read_file_into(const char* path, std::string& out, std::size_t max_size) {
  out.clear();
  auto fd = open_regular_file(path, O_RDONLY, Links::Follow);
  // Its readers tell one refusal: whatever is not a regular file, a folder too.
  if (!fd && fd.error().code() == EISDIR) return fail(not_regular(EINVAL, "a directory"));
  if (!fd) return fail(std::move(fd).error());
  return read_and_close(*fd, out, max_size);
}

Result<int> open_regular_file(const char* path, int flags, Links links, mode_t mode) {
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path, flags, mode);
  if (fd < 0) return fail(open_failure(path, errno));
  struct stat info {};
  std::optional<Error> refused;
  if (::fstat(fd, &info) != 0) {
    refused = Error::io_errno(errno);
  } else if (S_ISDIR(info.st_mode)) {
    refused = Error::io_errno(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    refused = not_regular(EINVAL, kind_of(info.st_mode));
  }
  if (refused) {
    ::close(fd);
    return fail(std::move(*refused));
  }
  return fd;
}

Result<void> read_to_end(int fd, std::string& out) {
  return read_all(fd, out, std::numeric_limits<std::size_t>::max());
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
  auto fd = open_regular_file(path, O_RDONLY, Links::Refuse);
  if (!fd) return fail(std::move(fd).error());
  return read_and_close(*fd, out, std::numeric_limits<std::size_t>::max());
}

}  // namespace tarnwick::core
