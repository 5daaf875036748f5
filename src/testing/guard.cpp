// Every program started by a test ends with the test, however the test ends: by itself, or killed
// by CTest at its time limit (SIGKILL, which nothing in the test can catch). Before main, a test
// program marks its environment with a name of its own, which every program it starts inherits
// however far down and whatever session or process group it moves to (a detached service, a
// velmora's X server), and leaves a guardian behind: a process of its own, not a child of the
// test, that waits on a pidfd for the test to end and then kills every process of this user that
// carries the mark, until none is left.
//
// The guardian runs in a copy of the test made before the program's own objects are all built,
// so it speaks to the kernel directly; like the one routine that ends processes, it holds each
// process by a pidfd, so an id that has passed to another process is never signalled.
#include "testing/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnwick::testing {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// Whether /proc/<pid>/environ holds `entry` ("NAME=value") as one whole variable.
bool carries(const char* pid, const char* entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/environ", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // gone, or another user's
  const std::size_t length = std::strlen(entry);
  char buffer[65536];
  std::size_t held = 0;  // bytes of the current variable kept at the start of `buffer`
  bool found = false;
  for (ssize_t n; !found && (n = ::read(fd, buffer + held, sizeof buffer - held)) > 0;) {
    const std::size_t end = held + static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (buffer[i] != '\0') continue;
      if (i - start == length && std::memcmp(buffer + start, entry, length) == 0) found = true;
      start = i + 1;
    }
    // A variable longer than the buffer cannot be the mark; only its start would be kept.
    held = end - start < sizeof buffer / 2 ? end - start : 0;
    std::memmove(buffer, buffer + start, held);
  }
  ::close(fd);
  return found;
}

// One look at every process: kills those that carry `entry`; whether there was any.
bool kill_marked(const char* entry) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool any = false;
  const pid_t self = ::getpid();
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (end == item->d_name || *end != '\0' || pid == self) continue;
    const int pidfd = open_pidfd(static_cast<pid_t>(pid));
    if (pidfd < 0) continue;
    // Read after pinning: had the id passed on meanwhile, the signal reaches no one.
    if (carries(item->d_name, entry) && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u) == 0) {
      any = true;
    }
    ::close(pidfd);
  }
  ::closedir(proc);
  return any;
}

[[noreturn]] void guard(pid_t test, const char* entry) {
  const int pidfd = open_pidfd(test);
  // The test ended before it could be watched: what it started is swept at once.
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0) {
    }
  }
  // Programs may still start more while they are killed; a few rounds end them all.
  for (int round = 0; round < 100 && kill_marked(entry); ++round) ::usleep(10'000);
  ::_exit(0);
}

// The mark's value: the test's id and start time (field 22 of /proc/self/stat), which no other
// process has had or will have.
bool mark_value(char* out, std::size_t size) {
  char stat[1024];
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  const char* field = std::strrchr(stat, ')');
  for (int i = 2; field != nullptr && i < 22; ++i) field = std::strchr(field + 1, ' ');
  if (field == nullptr) return false;
  const unsigned long long start = std::strtoull(field + 1, nullptr, 10);
  return std::snprintf(out, size, "%d-%llu", ::getpid(), start) < static_cast<int>(size);
}

bool install() {
  // A program started by a guarded test is swept with that test.
  if (::getenv(kGuardVariable) != nullptr) return false;
  char value[64];
  if (!mark_value(value, sizeof value)) return false;
  ::setenv(kGuardVariable, value, 1);
  static char entry[128];
  std::snprintf(entry, sizeof entry, "%s=%s", kGuardVariable, value);
  const pid_t test = ::getpid();
  // Forked twice, so that the guardian is no child of the test: the test's own waits for its
  // children never meet it.
  const pid_t first = ::fork();
  if (first < 0) return false;
  if (first == 0) {
    ::setsid();  // out of the test's process group, and so out of reach of what ends that
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0u, 0);  // CTest waits for the test's output to close
    guard(test, entry);
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

// Installed before main in every program linked with the test support (`tarnwick_testing`
// forces this object into each one).
extern "C" const bool tarnwick_test_guard_installed = install();

}  // namespace tarnwick::testing
