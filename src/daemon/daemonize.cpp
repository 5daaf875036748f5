#include "daemon/daemonize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/base/error.h"

namespace tarnwick::daemon {
namespace {

ErrorChain system_error(const std::string& what, int errno_value) {
  return ErrorChain(what + ": " + core::Error::os_error_text(errno_value));
}

int wait_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

DaemonResult<void> redirect(int from, int to) {
  while (::dup2(from, to) < 0) {
    if (errno != EINTR) return core::fail(system_error("Unable to redirect standard stream", errno));
  }
  return {};
}

}  // namespace

DaemonResult<void> daemonize(const DaemonizeOptions& options) {
  // Nothing buffered may be written twice by the processes that fork from here.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return core::fail(system_error("Unable to fork", errno));
  if (child > 0) {
    std::fflush(nullptr);
    ::_exit(wait_status(child));
  }

  if (::chdir(options.working_directory.c_str()) != 0)
    return core::fail(system_error("Unable to change directory", errno));
  if (::setsid() < 0) return core::fail(system_error("Unable to create a new session", errno));
  ::umask(options.umask);
  const pid_t grandchild = ::fork();
  if (grandchild < 0) return core::fail(system_error("Unable to fork", errno));
  if (grandchild > 0) ::_exit(0);

  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return core::fail(system_error("Unable to open /dev/null", errno));
  auto redirected = redirect(null_fd, STDIN_FILENO);
  ::close(null_fd);
  if (!redirected) return redirected;
  if (auto out = redirect(options.stdout_fd, STDOUT_FILENO); !out) return out;
  return redirect(options.stderr_fd, STDERR_FILENO);
}

}  // namespace tarnwick::daemon
