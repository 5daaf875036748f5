#include "launchctl/local_jobs.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/base/lock_file.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/system/subprocess.h"
#include "core/system/terminate.h"
#include "launchctl/files.h"
#include "launchctl/places.h"
#include "launchctl/state.h"
#include "launchctl/supervisor.h"

namespace tarnwick::launchctl::local_jobs {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a supervisor may take to get ready, and to act on a kickstart or a stop (ending the
// old run may take the grace and forced waits).
constexpr std::chrono::seconds kReadyWait{10};
constexpr auto kAnswerWait = kGraceWait + kForcedWait + std::chrono::seconds(5);
// How long a supervisor is given to end its program and itself.
constexpr auto kShutdownWait = kGraceWait + kForcedWait + std::chrono::seconds(3);

Failure io_failure(const std::string& what, int err) { return failure(what + ": " + core::Error::os_error_text(err)); }

// How long a bootstrap or bootout waits for another one of the same job: longer than the
// longest that one holds the lock (a bootout whose supervisor does not answer, then the end of
// the program it left), so that only a holder that never lets go makes it fail.
constexpr auto kJobLockWait = kShutdownWait + kForcedWait + kGraceWait + kForcedWait + std::chrono::seconds(1);

// The job's lock file, held while bootstrap or bootout change its state, so that two of them at
// once cannot both load it: the user's own file, which no other user can hold.
Outcome<core::LockFile> lock_job(std::string_view label) {
  auto root = places::state_root();
  if (!root) return core::fail(std::move(root).error());
  if (std::error_code ec = core::paths::create_private_dirs(*root)) {
    return core::fail(io_failure(core::text::debug_quote(root->string()), ec.value()));
  }
  const fs::path file = *root / (std::string(label) + ".lock");
  auto held = core::LockFile::take(file, Clock::now() + kJobLockWait);
  if (!held) return core::fail(failure(core::text::debug_quote(file.string()) + ": " + held.error().message()));
  if (!*held) {
    return core::fail(failure(
        "another launchctl has held the lock of " + std::string(label) + " " + core::text::debug_quote(file.string()) +
        " for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kJobLockWait).count()) + " s"));
  }
  return std::move(**held);
}

template <typename Ready>
bool wait_until(std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<core::ProcessIdentity> live_supervisor(const fs::path& dir) {
  return state::live(state::read_identity(dir / state::kSupervisor));
}

std::optional<core::ProcessIdentity> live_program(const fs::path& dir) {
  return state::live(state::read_identity(dir / state::kJob));
}

// The folder of a loaded job, or the "not found" failure.
Outcome<fs::path> loaded_dir(const ServiceTarget& target) {
  auto dir = state::job_dir(target.label);
  if (!dir) return dir;
  if (!live_supervisor(*dir)) return core::fail(service_not_found(target.label, target.uid));
  return dir;
}

// Ends a recorded process that may still run (SIGTERM, then SIGKILL); success when it is gone.
Outcome<void> end_process(const std::optional<core::ProcessIdentity>& recorded, const std::string& what) {
  if (!state::live(recorded)) return {};
  auto ended =
      core::ProcessManager::terminate_and_wait(*recorded, core::TerminationPolicy::escalating(kGraceWait, kForcedWait));
  if (!ended) return core::fail(failure("cannot end " + what + ": " + ended.error().to_string()));
  if (!ended->exited) return core::fail(failure(what + " (pid " + std::to_string(recorded->pid) + ") did not end"));
  return {};
}

// Removes the folder of a supervisor that is gone, ending a program it left behind.
Outcome<void> clear_stale(const fs::path& dir) {
  auto ended = end_process(state::read_identity(dir / state::kJob), "the job's program");
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec && ended) return core::fail(io_failure(core::text::debug_quote(dir.string()), ec.value()));
  return ended;
}

// Asks the job's supervisor for something by `signal`, with a fresh token in `request`, and
// waits until it has copied the token into `done`.
Outcome<void> ask_supervisor(const ServiceTarget& target, const fs::path& dir, int signal, std::string_view request,
                             std::string_view done, std::string_view what) {
  const std::string token = core::Uuid::new_v4().to_string();
  if (auto written = files::write_whole(dir / request, token, 0600); !written) return written;
  const auto supervisor = live_supervisor(dir);
  if (!supervisor) return core::fail(service_not_found(target.label, target.uid));
  auto pinned = core::PinnedProcess::pin(*supervisor);
  if (!pinned) return core::fail(service_not_found(target.label, target.uid));
  if (auto sent = pinned->signal(signal); !sent)
    return core::fail(failure("cannot reach the supervisor: " + sent.error().to_string()));
  if (!wait_until(kAnswerWait, [&] { return state::read_text(dir / done) == token; })) {
    return core::fail(
        failure("the supervisor of " + target.label + " did not " + std::string(what) + " the job in time"));
  }
  return {};
}

}  // namespace

bool loaded(std::string_view label) {
  auto dir = state::job_dir(label);
  if (!dir || !fs::exists(*dir)) return false;
  return live_supervisor(*dir).has_value();
}

Outcome<void> bootstrap(const Job& job, const std::string& plist_path, const std::string& plist_text) {
  auto lock = lock_job(job.label);
  if (!lock) return core::fail(std::move(lock).error());
  auto dir = state::job_dir(job.label);
  if (!dir) return core::fail(std::move(dir).error());
  if (fs::exists(*dir)) {
    if (live_supervisor(*dir)) return core::fail(already_loaded());
    if (auto cleared = clear_stale(*dir); !cleared) return cleared;
  }
  if (std::error_code ec = core::paths::create_private_dirs(*dir)) {
    return core::fail(io_failure(core::text::debug_quote(dir->string()), ec.value()));
  }
  for (const auto& [name, text] : {std::pair{state::kPlist, plist_text}, std::pair{state::kOrigin, plist_path}}) {
    if (auto written = files::write_whole(*dir / name, text, 0600); !written) {
      (void)clear_stale(*dir);  // the write's failure is the one to report
      return written;
    }
  }
  if (auto started = core::subprocess::spawn_detached(places::this_program(), {"__supervise", dir->string()});
      !started) {
    (void)clear_stale(*dir);
    return core::fail(failure("cannot start the supervisor: " + started.error().to_string()));
  }
  if (!wait_until(kReadyWait, [&] { return live_supervisor(*dir).has_value() || !fs::exists(*dir / state::kPlist); })) {
    const std::string log = state::read_text(*dir / state::kLog).value_or("");
    (void)clear_stale(*dir);
    return core::fail(
        failure("the supervisor of " + job.label + " did not get ready" + (log.empty() ? "" : ":\n" + log)));
  }
  if (!live_supervisor(*dir)) {
    (void)clear_stale(*dir);
    return core::fail(failure("the supervisor of " + job.label + " ended at once"));
  }
  return {};
}

Outcome<void> bootout(std::string_view label) {
  auto lock = lock_job(label);
  if (!lock) return core::fail(std::move(lock).error());
  auto dir = state::job_dir(label);
  if (!dir) return core::fail(std::move(dir).error());
  if (!fs::exists(*dir)) return core::fail(not_loaded_for_bootout());
  const auto supervisor = live_supervisor(*dir);
  if (!supervisor) {
    if (auto cleared = clear_stale(*dir); !cleared) return cleared;
    return core::fail(not_loaded_for_bootout());
  }
  // The supervisor ends its program itself; one that does not answer in time is killed, and
  // then what it left running.
  auto ended = core::ProcessManager::terminate_and_wait(
      *supervisor, core::TerminationPolicy::escalating(kShutdownWait, kForcedWait));
  if (!ended)
    return core::fail(failure("cannot end the supervisor of " + std::string(label) + ": " + ended.error().to_string()));
  if (!ended->exited) return core::fail(failure("the supervisor of " + std::string(label) + " did not end"));
  return clear_stale(*dir);
}

Outcome<void> kickstart(const ServiceTarget& target, bool kill) {
  auto dir = loaded_dir(target);
  if (!dir) return core::fail(std::move(dir).error());
  if (!kill && live_program(*dir)) return {};
  if (auto asked = ask_supervisor(target, *dir, SIGUSR1, state::kKickstart, state::kKickstarted, "restart"); !asked) {
    return asked;
  }
  if (!live_program(*dir)) {
    return core::fail(failure(target.label + " did not start: " +
                              std::string(core::text::trim(state::read_text(*dir / state::kLastExit).value_or("")))));
  }
  return {};
}

// The supervisor ends the program itself, so that it knows the end was asked for and does
// not restart it.
Outcome<void> stop(const ServiceTarget& target) {
  auto dir = loaded_dir(target);
  if (!dir) return core::fail(std::move(dir).error());
  if (auto asked = ask_supervisor(target, *dir, SIGUSR2, state::kStop, state::kStopped, "stop"); !asked) return asked;
  if (live_program(*dir)) return core::fail(failure(target.label + " did not end"));
  return {};
}

Outcome<std::string> print(const ServiceTarget& target) {
  auto dir = loaded_dir(target);
  if (!dir) return core::fail(std::move(dir).error());
  auto plist = read_plist_file((*dir / state::kPlist).string());
  if (!plist) return core::fail(failure("the loaded copy of the job is unreadable: " + plist.error().message));
  auto job = job_from_plist(*plist);
  if (!job) return core::fail(failure("the loaded copy of the job is unreadable: " + job.error().message));
  const auto program = live_program(*dir);
  const auto supervisor = live_supervisor(*dir);
  auto mark = places::disabled_mark(target.label);
  const auto yes_no = [](bool b) { return std::string(b ? "true" : "false"); };

  std::string out = target.text() + " = {\n";
  out += "\tpath = " + state::read_text(*dir / state::kOrigin).value_or("") + "\n";
  out += "\tstate = " + std::string(program ? "running" : "not running") + "\n";
  if (program) out += "\tpid = " + std::to_string(program->pid) + "\n";
  out += "\tprogram = " + job->program_arguments.front() + "\n";
  out += "\targuments = {\n";
  for (const std::string& argument : job->program_arguments) out += "\t\t" + argument + "\n";
  out += "\t}\n";
  if (job->stdout_path) out += "\tstdout path = " + *job->stdout_path + "\n";
  if (job->stderr_path) out += "\tstderr path = " + *job->stderr_path + "\n";
  out += "\trun at load = " + yes_no(job->run_at_load) + "\n";
  out += "\tkeep alive = " + yes_no(job->keep_alive) + "\n";
  out += "\tenabled = " + yes_no(!(mark && fs::exists(*mark))) + "\n";
  const auto last_exit = state::read_text(*dir / state::kLastExit);
  out += "\tlast exit = " + std::string(last_exit ? core::text::trim(*last_exit) : "(never exited)") + "\n";
  if (supervisor) out += "\tsupervisor pid = " + std::to_string(supervisor->pid) + "\n";
  out += "\tback end = supervisor\n";
  out += "}\n";
  return out;
}

}  // namespace tarnwick::launchctl::local_jobs
