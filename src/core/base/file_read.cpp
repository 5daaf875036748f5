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

}  // namespace tarnwick::core
