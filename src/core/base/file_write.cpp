#include "core/base/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".tmp";

fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// "." + the file's name + "." : what every temporary file of that file begins with.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + "."; }

// The writer's process id in a temporary file's name ("<pid>-<thread>" between the prefix and
// the suffix), or 0 when the name is not one of ours.
pid_t writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return 0;
  name.remove_prefix(prefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  for (const char c : name) {
    if (c != '-' && (c < '0' || c > '9')) return 0;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash) return 0;
  return pid;
}

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Only files of processes that no longer exist are removed: a live writer may be about to rename
// its own.
void remove_leftovers(const fs::path& path) {
  const std::string prefix = temporary_prefix(path);
  const fs::path folder = folder_of(path);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t writer = writer_of(entry->d_name, prefix);
    if (writer <= 0 || writer == self) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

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

Result<void> keep_private(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(Error::io_errno(errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == 0600) return ok();
  if (::fchmod(fd, 0600) != 0) return fail(Error::io_errno(errno));
  return ok();
}

Result<void> write_file(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::io_errno(errno));
  int failure = write_all(fd, text) ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return fail(Error::io_errno(failure));
  return ok();
}

Result<void> replace_file(const fs::path& path, std::string_view text, mode_t mode) {
  remove_leftovers(path);
  // One name per thread, so that concurrent writers of one file never share a temporary file.
  const fs::path temporary = folder_of(path) / (temporary_prefix(path) + std::to_string(::getpid()) + "-" +
                                                std::to_string(::gettid()) + std::string(kTemporarySuffix));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(Error::io_errno(errno));

  int failure = 0;
  // The umask neither narrows nor widens the mode; a file this thread left before is reset too.
  if (::fchmod(fd, mode) != 0) failure = errno;
  if (failure == 0 && (!write_all(fd, text) || ::fsync(fd) != 0)) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return fail(Error::io_errno(failure));
  }

  // Make the rename itself durable; the new content is already in place if this fails.
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace tarnwick::core
