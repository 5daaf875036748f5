#include "launchctl/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/error.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace tarnwick::launchctl::files {
namespace {

Failure io_failure(const std::filesystem::path& path, int err) {
  return failure(core::text::debug_quote(path.string()) + ": " + core::Error::os_error_text(err));
}

}  // namespace

Outcome<void> write_whole(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  if (std::error_code ec = core::paths::create_private_dirs(path.parent_path())) {
    return core::fail(io_failure(path.parent_path(), ec.value()));
  }
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return core::fail(io_failure(temporary, errno));
  int err = 0;
  for (std::string_view rest = text; err == 0 && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (::fchmod(fd, mode) != 0 && err == 0) err = errno;  // the umask must not widen or narrow it
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return core::fail(io_failure(path, err));
  }
  return {};
}

Outcome<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(io_failure(path, errno));
  return {};
}

}  // namespace tarnwick::launchctl::files
