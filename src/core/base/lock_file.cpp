#include "core/base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "core/base/error.h"
#include "core/base/file_read.h"
#include "core/base/file_write.h"

namespace tarnwick::core {

Result<std::optional<LockFile>> LockFile::take(const std::filesystem::path& path,
                                               std::chrono::steady_clock::time_point deadline) {
  auto fd = open_regular_file(path.c_str(), O_RDONLY | O_CREAT, Links::Refuse, 0600);
  if (!fd) return fail(std::move(fd).error());
  LockFile lock(*fd);
  struct stat info {};
  if (::fstat(*fd, &info) != 0) return fail(Error::io_errno(errno));
  if (info.st_uid != ::geteuid()) {
    return fail(Error::io(
        EPERM, "it belongs to uid " + std::to_string(info.st_uid) + ", not to uid " + std::to_string(::geteuid())));
  }
  // A file left readable to others (restored from a backup, say) lets them open it and hold the
  // lock; from now on only the user's own processes can.
  if (auto kept = keep_private(*fd); !kept) return fail(std::move(kept).error());
  // flock has no time limit of its own: it is tried again with growing pauses.
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) return std::optional<LockFile>(std::move(lock));
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return fail(Error::io_errno(error));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<LockFile>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarnwick::core
