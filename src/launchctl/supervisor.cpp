#include "launchctl/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "core/system/terminate.h"
#include "launchctl/files.h"
#include "launchctl/job.h"
#include "launchctl/places.h"
#include "launchctl/plist.h"
#include "launchctl/state.h"

namespace tarnwick::launchctl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "tarnwick_launchctl::supervisor";

// Standard streams from /dev/null and no descriptor of the caller's, so that whoever ran
// launchctl and reads its output is not held open by this long-lived process.
void detach_streams() {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    if (null_fd > 2) ::close(null_fd);
  }
  ::close_range(3, ~0U, 0);
}

// An output file opened for appending (made 0600 with its folders when missing), or /dev/null
// when the job names none. A symbolic link at the path is refused, as the service refuses one at
// its own log: appending through it would write wherever the link points.
int open_output(const std::optional<std::string>& path) {
  if (!path) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::filesystem::path file(*path);
  if (std::error_code ec = core::paths::create_private_dirs(file.parent_path())) {
    errno = ec.value();
    return -1;
  }
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string describe(const core::subprocess::ExitStatus& status) {
  if (status.signal) return "signal " + std::to_string(*status.signal);
  if (status.code) return "exit code " + std::to_string(*status.code);
  return "ended, status unknown";
}

class Supervisor {
 public:
  Supervisor(std::filesystem::path dir, Job job) : dir_(std::move(dir)), job_(std::move(job)) {}

  int run(int signal_fd) {
    auto mark = places::disabled_mark(job_.label);
    const bool disabled = mark && std::filesystem::exists(*mark);
    if (job_.run_at_load && !disabled) start();
    if (auto written = state::write_identity(dir_ / state::kSupervisor, state::self()); !written) {
      core::log::error(kLogTarget, "cannot record the supervisor", {{"error", written.error().message}});
      stop_program();
      return 1;
    }
    for (;;) {
      pollfd entry{signal_fd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, poll_timeout());
      if (ready < 0 && errno != EINTR) {
        core::log::error(kLogTarget, "poll failed", {{"errno", errno}});
        return shut_down(1);
      }
      bool kick = false;
      bool hold = false;
      bool end = false;
      signalfd_siginfo info{};
      while (ready > 0 && ::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) kick = true;
        if (info.ssi_signo == SIGUSR2) hold = true;
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) end = true;
      }
      reap();
      if (end) return shut_down(0);
      // Stopping drops a restart that was due; a kickstart read in the same batch comes after.
      if (hold) {
        stop_program();
        answer(state::kStop, state::kStopped);
      }
      if (kick) {
        stop_program();
        start();
        answer(state::kKickstart, state::kKickstarted);
      }
      if (restart_at_ && Clock::now() >= *restart_at_) start();
    }
  }

 private:
  int poll_timeout() const {
    if (!restart_at_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*restart_at_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

  void start() {
    restart_at_.reset();
    last_start_ = Clock::now();
    const int out = open_output(job_.stdout_path);
    // One file for both streams is opened once, so their lines interleave in order.
    const int err = job_.stderr_path != job_.stdout_path ? open_output(job_.stderr_path)
                    : out >= 0                           ? ::fcntl(out, F_DUPFD_CLOEXEC, 0)
                                                         : -1;
    if (out < 0 || err < 0) {
      failed_start("cannot open the output files: " + core::Error::os_error_text(errno));
    } else {
      core::subprocess::Options options;
      for (const auto& [name, value] : job_.environment) options.extra_env.push_back(name + "=" + value);
      options.stdout_fd = out;
      options.stderr_fd = err;
      const std::vector<std::string> args(job_.program_arguments.begin() + 1, job_.program_arguments.end());
      auto child = core::subprocess::Child::spawn(job_.program_arguments.front(), args, options);
      if (child) {
        child_.emplace(std::move(*child));
        identity_ = core::ProcessIdentity{static_cast<std::uint32_t>(child_->pid()), std::nullopt};
        if (const auto status = core::read_process_status(identity_.pid)) identity_.start_time = status->start_time;
        note(state::write_identity(dir_ / state::kJob, identity_));
        core::log::info(kLogTarget, "started", {{"pid", child_->pid()}});
      } else {
        failed_start("cannot start " + job_.program_arguments.front() + ": " + child.error().to_string());
      }
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }

  void failed_start(const std::string& why) {
    core::log::error(kLogTarget, why);
    note(files::write_whole(dir_ / state::kLastExit, "failed to start: " + why + "\n", 0600));
    if (job_.keep_alive) restart_at_ = last_start_ + kThrottle;
  }

  // Takes in a program that has ended and plans its restart.
  void reap() {
    if (!child_) return;
    const auto status = child_->try_wait();
    if (!status) return;
    child_.reset();
    record_exit(*status);
    core::log::info(kLogTarget, "program ended", {{"status", describe(*status)}});
    if (job_.keep_alive) restart_at_ = std::max(Clock::now(), last_start_ + kThrottle);
  }

  void stop_program() {
    restart_at_.reset();
    if (!child_) return;
    auto ended = core::ProcessManager::terminate_and_wait(identity_,
                                                          core::TerminationPolicy::escalating(kGraceWait, kForcedWait));
    if (!ended || !ended->exited) {
      // Still this process's unreaped child, so its id cannot have passed to another process:
      // killing it by id is safe, and the wait below must not hang on it.
      core::log::warn(kLogTarget, "the program did not end; killing it", {{"pid", identity_.pid}});
      child_->signal(SIGKILL);
    }
    const auto status = child_->wait();
    child_.reset();
    record_exit(status.status);
  }

  // The records are what `print` and the waiting launchctl read; a failure to write one is
  // logged and the job carries on.
  static void note(const Outcome<void>& written) {
    if (!written) core::log::error(kLogTarget, "cannot update the job's state", {{"error", written.error().message}});
  }

  void record_exit(const core::subprocess::ExitStatus& status) {
    note(files::remove_if_present(dir_ / state::kJob));
    note(files::write_whole(dir_ / state::kLastExit, describe(status) + "\n", 0600));
  }

  // Copies the token of the request that the waiting launchctl wrote into its answer.
  void answer(std::string_view request, std::string_view done) {
    if (const auto token = state::read_text(dir_ / request)) note(files::write_whole(dir_ / done, *token, 0600));
  }

  int shut_down(int status) {
    stop_program();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    return status;
  }

  std::filesystem::path dir_;
  Job job_;
  std::optional<core::subprocess::Child> child_;
  core::ProcessIdentity identity_;
  Clock::time_point last_start_{};
  std::optional<Clock::time_point> restart_at_;
};

}  // namespace

int run_supervisor(const std::filesystem::path& dir) {
  detach_streams();
  (void)::chdir("/");
  core::log::install(core::log::Filter(core::log::Level::Info), core::log::file_sink(dir / state::kLog));

  sigset_t handled;
  sigemptyset(&handled);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGCHLD, SIGHUP}) sigaddset(&handled, s);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signal_fd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    core::log::error(kLogTarget, "cannot receive signals", {{"errno", errno}});
    return 1;
  }

  auto plist = read_plist_file((dir / state::kPlist).string());
  if (!plist) {
    core::log::error(kLogTarget, "cannot read the job", {{"error", plist.error().message}});
    return 1;
  }
  auto job = job_from_plist(*plist);
  if (!job) {
    core::log::error(kLogTarget, "cannot read the job", {{"error", job.error().message}});
    return 1;
  }
  return Supervisor(dir, std::move(*job)).run(signal_fd);
}

}  // namespace tarnwick::launchctl
