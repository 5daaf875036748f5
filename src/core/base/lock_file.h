#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/base/result.h"

namespace tarnwick::core {

// An exclusive `flock` on a lock file of this user's own, held until the value goes. A lock on
// a folder, or on any file that others may open, could be taken by another user who can read
// it; a file of the user's own, 0600, can be opened (and so locked) only by the user's own
// processes, or root.
class LockFile {
 public:
  // Opens `path`, creating it 0600 when it is missing (and setting it to 0600 when it allows
  // more), and takes its lock, trying again until
  // `deadline` while another holder has it (one try when the deadline has passed). Nothing when
  // another holder kept it all that time. A symbolic link at the path is not followed, and
  // anything but a regular file that belongs to the effective user is refused: the `Io` error
  // whose text says what stands there ("not a regular file but a symbolic link", "it belongs to
  // uid 1001, not to uid 1000"). Any other failure is the `Io` error of the failing call.
  static Result<std::optional<LockFile>> take(const std::filesystem::path& path,
                                              std::chrono::steady_clock::time_point deadline);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Closing the only descriptor that holds the lock releases it.
  ~LockFile();

 private:
  explicit LockFile(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace tarnwick::core
