#include "core/system/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace tarnwick::core::subprocess {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the pipe ends and spawn attributes until the child has started.
struct SpawnResources {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~SpawnResources() {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
  }
};

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  auto overridden = [&extra](std::string_view entry) {
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    for (const std::string& e : extra) {
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    }
    return false;
  };
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    if (!overridden(*p)) result.emplace_back(*p);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is available from a non-blocking pipe into `buffer`; closes it at end of file.
// Returns true when something was read or the pipe closed.
bool read_available(int& fd, std::string& buffer) {
  bool progressed = false;
  char chunk[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      progressed = true;
    } else if (n == 0) {
      close(fd);
      fd = -1;
      progressed = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        close(fd);
        fd = -1;
        progressed = true;
      }
      break;
    }
  }
  return progressed;
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// `now + timeout`, held at the clock's end: a plain sum of a huge timeout overflows and would
// put the deadline in the past.
Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout <= std::chrono::milliseconds::zero()) return now;
  if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
    return Clock::time_point::max();
  }
  return now + timeout;
}

int poll_timeout_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The child starts with no blocked signals and default dispositions, whatever this process
// ignores or blocks (a service typically ignores SIGPIPE and blocks signals for its threads).
void init_spawn_attributes(posix_spawnattr_t& attr, short extra_flags) {
  posix_spawnattr_init(&attr);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

// The program's name followed by its arguments, as the child's argv.
std::vector<std::string> argument_texts(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), args.begin(), args.end());
  return texts;
}

// A program started in a session of its own, with standard error on `stderr_fd` when given.
// A program that outlives the caller must not keep its sockets or files open, so every
// descriptor above standard error is closed in it.
class SessionSpawn {
 public:
  SessionSpawn(const std::string& program, const std::vector<std::string>& args, std::optional<int> stderr_fd)
      : program_(program), argv_texts_(argument_texts(program, args)), argv_(pointers(argv_texts_)) {
    init_spawn_attributes(attr_, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions_);
    if (stderr_fd) posix_spawn_file_actions_adddup2(&actions_, *stderr_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SessionSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SessionSpawn(const SessionSpawn&) = delete;
  SessionSpawn& operator=(const SessionSpawn&) = delete;

  // posix_spawnp's error number, 0 when the program was started (its id in `pid`).
  int run(pid_t& pid) const { return posix_spawnp(&pid, program_.c_str(), &actions_, &attr_, argv_.data(), environ); }

 private:
  const std::string& program_;
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  std::vector<std::string> argv_texts_;
  std::vector<char*> argv_;
};

int open_pid_fd([[maybe_unused]] pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

constexpr off_t kKeptErrorOutput = 64 * 1024;

// An anonymous file of fixed size that cannot grow: a writer past its end gets an error, never
// a signal, and the memory it can take is bounded.
Result<int> bounded_capture_file() {
  const int fd = memfd_create("tarnwick-stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail(Error::io_errno(errno));
  if (ftruncate(fd, kKeptErrorOutput) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0) {
    const int failure = errno;
    close(fd);
    return fail(Error::io_errno(failure));
  }
  return fd;
}

// What was written to a capture file, which is then emptied and closed. The writers share its
// offset with this descriptor, so the offset is how far they wrote; emptied, it refuses every
// later write of a program that still holds it.
std::string take_capture(int fd) {
  const off_t written = std::clamp<off_t>(lseek(fd, 0, SEEK_CUR), 0, kKeptErrorOutput);
  std::string text(static_cast<std::size_t>(written), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  (void)ftruncate(fd, 0);
  close(fd);
  return text;
}

// The one thread that waits for the children of `spawn_watched`, started with the first of them
// and kept for the process's life.
class Reaper {
 public:
  struct Watched {
    pid_t pid;
    int pid_fd;  // -1 without pidfds: then the children are polled
    int capture_fd;
    std::function<void(WatchedEnd)> on_end;
  };

  // Never destroyed: its thread may still wait while the process exits.
  static Reaper& instance() {
    static Reaper* const reaper = new Reaper();
    return *reaper;
  }

  // Starts the thread unless it runs: before a child is started, so that no child goes unwatched.
  Result<void> start() {
    const std::lock_guard lock(mutex_);
    if (wake_fd_ >= 0) return {};
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail(Error::io_errno(errno));
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error& error) {
      close(std::exchange(wake_fd_, -1));
      return fail(Error::io_errno(error.code().value()));
    }
    return {};
  }

  void watch(Watched watched) {
    const std::lock_guard lock(mutex_);
    watched_.push_back(std::move(watched));
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

 private:
  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      bool polled = false;
      {
        const std::lock_guard lock(mutex_);
        fds.push_back({wake_fd_, POLLIN, 0});
        for (const Watched& w : watched_) {
          if (w.pid_fd >= 0) fds.push_back({w.pid_fd, POLLIN, 0});
          polled = polled || w.pid_fd < 0;
        }
      }
      if (poll(fds.data(), fds.size(), polled ? 100 : -1) < 0 && errno != EINTR) continue;
      std::uint64_t count = 0;
      (void)!read(fds.front().fd, &count, sizeof count);
      for (auto& [watched, status] : take_ended()) {
        if (watched.pid_fd >= 0) close(watched.pid_fd);
        watched.on_end(WatchedEnd{status, take_capture(watched.capture_fd)});
      }
    }
  }

  // Reaps every watched child that has ended and hands it over with how it ended.
  std::vector<std::pair<Watched, ExitStatus>> take_ended() {
    std::vector<std::pair<Watched, ExitStatus>> ended;
    const std::lock_guard lock(mutex_);
    for (auto it = watched_.begin(); it != watched_.end();) {
      int raw = 0;
      pid_t r;
      while ((r = waitpid(it->pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (r == 0) {
        ++it;
        continue;
      }
      // r < 0: reaped by the system (SIGCHLD ignored), the status is lost.
      ended.emplace_back(std::move(*it), r == it->pid ? decode_status(raw) : ExitStatus{});
      it = watched_.erase(it);
    }
    return ended;
  }

  std::mutex mutex_;
  int wake_fd_ = -1;
  std::vector<Watched> watched_;
};

}  // namespace

struct Cancellation::State {
  State() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~State() {
    if (fd >= 0) close(fd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::atomic<bool> cancelled = false;
  // Written once and never read, so that it stays readable for every wait that polls it.
  const int fd;
};

Cancellation::Cancellation() : state_(std::make_shared<State>()) {}

void Cancellation::cancel() const {
  if (state_->cancelled.exchange(true)) return;
  const std::uint64_t one = 1;
  if (state_->fd >= 0) (void)!write(state_->fd, &one, sizeof one);
}

bool Cancellation::cancelled() const { return state_->cancelled.load(); }

int Cancellation::fd() const { return state_->fd; }

Result<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  SpawnResources res;
  if (pipe2(res.out, O_CLOEXEC) != 0 || pipe2(res.err, O_CLOEXEC) != 0) return fail(Error::io_errno(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, options.stdout_fd.value_or(res.out[1]), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, options.stderr_fd.value_or(res.err[1]), STDERR_FILENO);
  // Libraries open descriptors without close-on-exec (Asio's sockets among them): a child must not
  // hold the caller's listening sockets or files open, so it keeps only its three streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attr;
  init_spawn_attributes(attr, options.own_process_group ? POSIX_SPAWN_SETPGROUP : 0);
  posix_spawnattr_setpgroup(&attr, 0);  // 0: a group named after the child
  std::vector<std::string> argv_texts = argument_texts(program, args);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!options.extra_env.empty()) {
    env_texts = merged_environment(options.extra_env);
    envp = pointers(env_texts);
  }

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                              options.extra_env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Error::io_errno(rc));

  Child child;
  child.pid_ = pid;
  child.group_leader_ = options.own_process_group;
  child.cancellation_ = options.cancellation;
  // A stream handed to a descriptor of the caller's has no pipe to read.
  if (!options.stdout_fd) child.stdout_fd_ = std::exchange(res.out[0], -1);
  if (!options.stderr_fd) child.stderr_fd_ = std::exchange(res.err[0], -1);
  if (child.stdout_fd_ >= 0) fcntl(child.stdout_fd_, F_SETFL, O_NONBLOCK);
  if (child.stderr_fd_ >= 0) fcntl(child.stderr_fd_, F_SETFL, O_NONBLOCK);
  child.pid_fd_ = open_pid_fd(pid);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      pid_fd_(std::exchange(other.pid_fd_, -1)),
      reaped_(other.reaped_),
      group_leader_(other.group_leader_),
      cancellation_(std::move(other.cancellation_)),
      stdout_buffer_(std::move(other.stdout_buffer_)),
      stderr_buffer_(std::move(other.stderr_buffer_)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  // The old child goes with `old`, whose destructor kills and reaps it.
  Child old(std::move(other));
  std::swap(pid_, old.pid_);
  std::swap(stdout_fd_, old.stdout_fd_);
  std::swap(stderr_fd_, old.stderr_fd_);
  std::swap(pid_fd_, old.pid_fd_);
  std::swap(reaped_, old.reaped_);
  std::swap(group_leader_, old.group_leader_);
  std::swap(cancellation_, old.cancellation_);
  std::swap(stdout_buffer_, old.stdout_buffer_);
  std::swap(stderr_buffer_, old.stderr_buffer_);
  std::swap(status_, old.status_);
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    kill_all();
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_pipes();
  if (pid_fd_ >= 0) close(pid_fd_);
}

void Child::kill_all() const {
  // Before the leader is reaped its id names the group, which no other process can then take.
  kill(group_leader_ ? -pid_ : pid_, SIGKILL);
}

void Child::close_pipes() {
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const auto newline = stdout_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, poll_timeout_ms(deadline));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready == 0) return std::nullopt;
    read_available(stdout_fd_, stdout_buffer_);
  }
}

std::optional<ExitStatus> Child::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return status_;
  int raw = 0;
  pid_t r;
  while ((r = waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::nullopt;
  status_ = r == pid_ ? decode_status(raw) : ExitStatus{};  // r < 0: reaped elsewhere, status lost
  reaped_ = true;
  close_pipes();
  return status_;
}

bool Child::signal(int signal_number) {
  if (pid_ <= 0 || reaped_) return false;
  return kill(pid_, signal_number) == 0;
}

Output Child::wait(std::optional<std::chrono::milliseconds> timeout) {
  Output out;
  if (pid_ <= 0 || reaped_) {
    out.status = status_;
    return out;
  }
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = deadline_after(*timeout);

  auto try_reap = [this](int flags) {
    int raw = 0;
    pid_t r;
    while ((r = waitpid(pid_, &raw, flags)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
      status_ = decode_status(raw);
    } else if (r < 0) {
      status_ = {};  // reaped elsewhere (SIGCHLD ignored): the status is lost
    } else {
      return false;
    }
    reaped_ = true;
    return true;
  };

  const int cancel_fd = cancellation_ ? cancellation_->fd() : -1;
  while (!reaped_) {
    pollfd fds[4];
    nfds_t n = 0;
    if (stdout_fd_ >= 0) fds[n++] = {stdout_fd_, POLLIN, 0};
    if (stderr_fd_ >= 0) fds[n++] = {stderr_fd_, POLLIN, 0};
    if (pid_fd_ >= 0) fds[n++] = {pid_fd_, POLLIN, 0};
    if (cancel_fd >= 0) fds[n++] = {cancel_fd, POLLIN, 0};
    int wait_ms = poll_timeout_ms(deadline);
    // Without a pidfd the child's end is only seen by polling waitpid, and without the
    // cancellation's descriptor its coming only by looking at it.
    const bool looks = pid_fd_ < 0 || (cancellation_ && cancel_fd < 0);
    if (looks && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    if (poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    read_available(stdout_fd_, stdout_buffer_);
    read_available(stderr_fd_, stderr_buffer_);
    if (try_reap(WNOHANG)) break;
    if (cancellation_ && cancellation_->cancelled()) {
      kill_all();
      out.cancelled = true;
      try_reap(0);
    } else if (deadline && Clock::now() >= *deadline) {
      kill_all();
      out.timed_out = true;
      try_reap(0);
    }
  }
  if (!reaped_) try_reap(0);
  // What the child wrote before it ended is still in the pipes; a grandchild that keeps them
  // open must not hold the caller, so only what is there now is taken.
  read_available(stdout_fd_, stdout_buffer_);
  read_available(stderr_fd_, stderr_buffer_);
  close_pipes();

  out.stdout_text = std::move(stdout_buffer_);
  out.stderr_text = std::move(stderr_buffer_);
  stdout_buffer_.clear();
  stderr_buffer_.clear();
  out.status = status_;
  return out;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<int> stderr_fd) {
  // Everything the intermediate process uses is made before the fork: after it, in a copy of a
  // process with several threads, it only spawns and exits.
  const SessionSpawn spawn(program, args, stderr_fd);
  const pid_t intermediate = fork();
  if (intermediate < 0) return fail(Error::io_errno(errno));
  if (intermediate == 0) {
    pid_t pid = -1;
    // The spawn's error number is the exit code: errno values fit in one.
    _exit(spawn.run(pid));
  }
  int raw = 0;
  pid_t reaped;
  while ((reaped = waitpid(intermediate, &raw, 0)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return fail(Error::io_errno(errno));
  const ExitStatus status = decode_status(raw);
  if (!status.code) return fail(Error::io_errno(ECHILD));  // the intermediate was killed before it spawned
  if (*status.code != 0) return fail(Error::io_errno(*status.code));
  return {};
}

Result<void> spawn_watched(const std::string& program, const std::vector<std::string>& args,
                           std::function<void(WatchedEnd)> on_end) {
  if (auto started = Reaper::instance().start(); !started) return started;
  Result<int> capture = bounded_capture_file();
  if (!capture) return fail(std::move(capture).error());
  pid_t pid = -1;
  if (const int rc = SessionSpawn(program, args, *capture).run(pid); rc != 0) {
    close(*capture);
    return fail(Error::io_errno(rc));
  }
  Reaper::instance().watch({pid, open_pid_fd(pid), *capture, std::move(on_end)});
  return {};
}

Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Result<Child> child = Child::spawn(program, args, options);
  if (!child) return fail(std::move(child).error());
  return child->wait(options.timeout);
}

}  // namespace tarnwick::core::subprocess
