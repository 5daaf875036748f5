#include "core/base/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::core {

Result<void> read_file_into(const char* path, std::string& out) {
  out.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  char chunk[16384];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const int failure = errno;
      ::close(fd);
      return fail(Error::io_errno(failure));
    }
    out.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return ok();
}

}  // namespace tarnwick::core
