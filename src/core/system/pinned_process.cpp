#include "core/system/pinned_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "core/system/proc_table.h"

namespace tarnwick::core {
namespace {

// By kill(2) there is nothing to wait on, so the process is looked at this often.
constexpr std::chrono::milliseconds kProbeInterval{50};

// A pid that kill() would read as a single process. 0 and values above INT_MAX would address
// a process group or every process of the user instead.
bool is_single_process_id(std::uint32_t pid) {
  return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

// glibc 2.36 declares no wrappers for these two.
int open_pidfd(std::uint32_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)); }
int send_through_pidfd(int fd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0u));
}

}  // namespace

Result<PinnedProcess> PinnedProcess::pin(const ProcessIdentity& identity, PinMethod method) {
  if (!is_single_process_id(identity.pid) || !identity.start_time) return fail(Error::process_not_found(identity.pid));
  int fd = -1;
  if (method == PinMethod::Pidfd) {
    fd = open_pidfd(identity.pid);
    if (fd < 0) {
      const int err = errno;
      if (err == ESRCH) return fail(Error::process_not_found(identity.pid));
      if (err != ENOSYS) return fail(Error::process_failed(Error::os_error_text(err)));
    }
  }
  PinnedProcess pinned(identity.pid, *identity.start_time, fd);
  // Checked after the pidfd is open: if the id still shows the start time now, the process the
  // pidfd holds is that one and not a newcomer, since a process keeps its id for all its life.
  if (!pinned.still_pinned()) return fail(Error::process_not_found(identity.pid));
  return pinned;
}

PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : pid_(other.pid_), start_time_(other.start_time_), fd_(std::exchange(other.fd_, -1)) {}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    pid_ = other.pid_;
    start_time_ = other.start_time_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PinnedProcess::~PinnedProcess() {
  if (fd_ >= 0) close(fd_);
}

bool PinnedProcess::still_pinned() const {
  const std::optional<ProcessStatus> status = read_process_status(pid_);
  return status && status->start_time == start_time_;
}

bool PinnedProcess::ended() const {
  if (kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH) return true;
  const std::optional<ProcessStatus> status = read_process_status(pid_);
  // Signal 0 found it but /proc does not show it (another user's process under a restricted
  // /proc): still running.
  if (!status) return false;
  return status->start_time != start_time_ || is_ended_state(status->state);
}

Result<void> PinnedProcess::signal(int signal_number) const {
  int sent = 0;
  if (fd_ >= 0) {
    sent = send_through_pidfd(fd_, signal_number);
  } else {
    if (!still_pinned()) return fail(Error::process_not_found(pid_));
    sent = kill(static_cast<pid_t>(pid_), signal_number);
  }
  if (sent == 0) return ok();
  const int err = errno;
  switch (err) {
    case EPERM:
      return fail(Error::permission_denied("cannot kill pid " + std::to_string(pid_)));
    case ESRCH:
      return fail(Error::process_not_found(pid_));
    default:
      return fail(Error::process_failed(Error::os_error_text(err)));
  }
}

bool PinnedProcess::running() const {
  if (fd_ >= 0) {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = poll(&entry, 1, 0);
    if (ready == 0) return true;
    if (ready > 0) return (entry.revents & (POLLIN | POLLHUP)) == 0;
    // The poll itself failed: look by id instead.
  }
  return !ended();
}

bool PinnedProcess::wait_for_exit(std::chrono::milliseconds wait) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= wait) return false;
    const milliseconds remaining = std::max(wait - duration_cast<milliseconds>(waited), milliseconds(1));
    if (fd_ >= 0) {
      // Readable once the process has ended, whether or not it has been reaped.
      pollfd entry{fd_, POLLIN, 0};
      const int ready = poll(&entry, 1, static_cast<int>(std::min<milliseconds::rep>(remaining.count(), INT_MAX)));
      if (ready > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0) return true;
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      // The poll itself failed: look by id for this round.
    }
    if (ended()) return true;
    std::this_thread::sleep_for(std::min(kProbeInterval, remaining));
  }
}

}  // namespace tarnwick::core
