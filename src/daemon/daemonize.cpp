#include "daemon/daemonize.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/file_write.h"

namespace tarnwick::daemon {
namespace {

core::Error system_error(const std::string& what, int errno_value) {
  return core::Error::plain(what + ": " + core::Error::os_error_text(errno_value));
}

int wait_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

// Waits until `fd` can be read or `deadline` has come; false at the deadline.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // Anything but an interruption: the read says what is wrong.
    if (ready < 0 && errno != EINTR) return true;
  }
}

// The starter's side: the grandchild's first byte says ready ('R') or failed ('F', followed by
// its report until the end); nothing before the end means it died first, and nothing within
// `kReportWait` that it hangs. Returns the exit status.
int await_report(int fd, const std::filesystem::path& log_file) {
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  std::string received;
  char buffer[4096];
  bool timed_out = false;
  for (;;) {
    if (!readable_before(fd, deadline)) {
      timed_out = true;
      break;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    if (received.front() == 'R') return 0;
  }
  std::string report;
  if (!received.empty() && received.front() == 'F') {
    report = received.substr(1);
  } else if (timed_out) {
    report = "Error: tarnwickd did not report ready within " + std::to_string(kReportWait.count()) +
             " s; it may still be starting, and its log may say why: " + log_file.string() + "\n";
  } else {
    report = "Error: tarnwickd ended before it was ready; its log may say why: " + log_file.string() + "\n";
  }
  (void)core::write_all(STDERR_FILENO, report);
  return 1;
}

core::Result<void> redirect(int from, int to) {
  while (::dup2(from, to) < 0) {
    if (errno != EINTR) return core::fail(system_error("Unable to redirect standard stream", errno));
  }
  return {};
}

}  // namespace

StartReport::StartReport(StartReport&& other) noexcept : fd_(other.fd_.exchange(-1)) {}

StartReport& StartReport::operator=(StartReport&& other) noexcept {
  if (this != &other) {
    if (const int old = fd_.exchange(other.fd_.exchange(-1)); old >= 0) ::close(old);
  }
  return *this;
}

StartReport::~StartReport() {
  if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

void StartReport::ready() { send('R', {}); }

void StartReport::failed(std::string_view report) { send('F', report); }

void StartReport::send(char kind, std::string_view text) {
  // Whoever takes the descriptor says their word; a later one finds nothing to say it on.
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  // A starter that is gone (killed while it waited, or tired of waiting) makes the write fail;
  // the service carries on either way, and SIGPIPE is ignored.
  if (core::write_all(fd, std::string_view(&kind, 1))) (void)core::write_all(fd, text);
  ::close(fd);
}

core::Result<StartReport> daemonize(const DaemonizeOptions& options) {
  // Closed on exec, so that the programs the service runs (lsof) never hold the starter's wait.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return core::fail(system_error("Unable to create a pipe", errno));
  // Nothing buffered may be written twice by the processes that fork from here.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int fork_errno = errno;
    ::close(report[0]);
    ::close(report[1]);
    return core::fail(system_error("Unable to fork", fork_errno));
  }
  if (child > 0) {
    ::close(report[1]);
    std::fflush(nullptr);
    const int status = wait_status(child);
    ::_exit(status != 0 ? status : await_report(report[0], options.log_file));
  }
  ::close(report[0]);
  StartReport start_report(report[1]);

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
  if (!redirected) return core::fail(std::move(redirected).error());
  if (auto out = redirect(options.stdout_fd, STDOUT_FILENO); !out) return core::fail(std::move(out).error());
  if (auto err = redirect(options.stderr_fd, STDERR_FILENO); !err) return core::fail(std::move(err).error());
  return start_report;
}

}  // namespace tarnwick::daemon
