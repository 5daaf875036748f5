#include "core/base/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::core {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

Result<void> write_file(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::io_errno(errno));
  int failure = write_all(fd, text) ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return fail(Error::io_errno(failure));
  return ok();
}

}  // namespace tarnwick::core
