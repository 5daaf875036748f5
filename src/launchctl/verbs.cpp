/*
 * Turns one launchctl command line into a call on one of two back ends, systemd or the
 * supervisor's local jobs, and into an exit status. The arguments pass from run_command to
 * dispatch, which checks the operand count, parses the domain or target against the caller's uid
 * and hands over to the function for the verb. Failures travel back as values holding a message
 * and an exit code, and are printed in one place at the end. State shared between commands lives
 * in files: the disabled mark, and the log-in entry that repeats a bootstrap.
 */
#include "launchctl/verbs.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "launchctl/autostart.h"
#include "launchctl/files.h"
#include "launchctl/job.h"
#include "launchctl/local_jobs.h"
#include "launchctl/places.h"
#include "launchctl/plist.h"
#include "launchctl/supervisor.h"
#include "launchctl/systemd.h"
#include "launchctl/target.h"

namespace tarnwick::launchctl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: launchctl <subcommand> ...\n"
    "  bootstrap gui/<uid> <plist>       load the job that the property list describes\n"
    "  bootout gui/<uid> <plist>         unload it (or: bootout gui/<uid>/<label>)\n"
    "  enable gui/<uid>/<label>          let the job start on its own again\n"
    "  disable gui/<uid>/<label>         keep the job from starting on its own\n"
    "  kickstart [-k] gui/<uid>/<label>  start the job now (-k: end a running instance first)\n"
    "  stop gui/<uid>/<label>            end the job's run and keep it down until kickstarted\n"
    "  print gui/<uid>/<label>           show the job's state\n";

enum class Backend { Supervisor, Systemd };

// A job loaded by the supervisor stays with it; otherwise a user systemd that answers serves.
Backend backend_for(std::string_view label) {
  if (local_jobs::loaded(label)) return Backend::Supervisor;
  // A label that the supervisor has not loaded ends here too, known to systemd or not, so the back
  // end chosen must answer for labels it does not hold.
  return systemd::user_manager_answers() ? Backend::Systemd : Backend::Supervisor;
}

// The mark's existence is the whole state; its content is not read. When no place for the mark can
// be named, the job counts as enabled.
bool is_disabled(std::string_view label) {
  auto mark = places::disabled_mark(label);
  return mark && fs::exists(*mark);
}

// Path and text travel with the job because the supervisor's bootstrap takes both, and the log-in
// entry repeats the path.
struct ListedJob {
  Job job;
  std::string path;  // absolute
  std::string text;
};

Outcome<ListedJob> read_job(const std::string& argument) {
  std::error_code ec;
  // Made absolute because the log-in entry runs later from a directory that need not be this one.
  const fs::path path = fs::absolute(argument, ec);
  if (ec) return core::fail(failure(argument + ": " + ec.message(), 2));
  std::string text;
  auto plist = read_plist_file(path.string(), &text);
  if (!plist) return core::fail(failure(path.string() + ": " + plist.error().message, plist.error().exit_code));
  auto job = job_from_plist(*plist);
  // A list that reads well but describes no usable job ends with 22, while a reading failure above
  // keeps the reader's own code.
  if (!job) return core::fail(failure(path.string() + ": " + job.error().message, 22));
  return ListedJob{std::move(*job), path.string(), std::move(text)};
}

Outcome<void> bootstrap(uid_t uid, const std::string& plist_argument) {
  auto listed = read_job(plist_argument);
  if (!listed) return core::fail(std::move(listed).error());
  const Job& job = listed->job;
  // Asked before systemd, so that a job the supervisor holds is not loaded a second time there.
  if (local_jobs::loaded(job.label)) return core::fail(already_loaded());
  // This path writes no log-in entry; the disabled state goes along as an argument instead.
  if (systemd::user_manager_answers()) return systemd::bootstrap(job, is_disabled(job.label));
  if (auto loaded = local_jobs::bootstrap(job, listed->path, listed->text); !loaded) return loaded;
  if (!job.run_at_load) return {};
  auto entry = places::autostart_entry(job.label);
  if (!entry) return core::fail(std::move(entry).error());
  // The entry repeats this very command: for uid 1000 and /tmp/a.plist it runs this program with
  // "bootstrap gui/1000 /tmp/a.plist", which chooses the back end afresh.
  const std::vector<std::string> command{places::this_program(), "bootstrap", "gui/" + std::to_string(uid),
                                         listed->path};
  return files::write_whole(*entry, render_autostart_entry(job.label, command), 0644);
}

Outcome<void> bootout(std::string_view label) {
  auto ended = backend_for(label) == Backend::Systemd ? systemd::bootout(label) : local_jobs::bootout(label);
  // The log-in entry goes even when the job was not loaded: nothing else would remove it.
  if (auto entry = places::autostart_entry(label)) {
    // The first error wins: a failed removal is reported only when the unloading itself succeeded.
    if (auto removed = files::remove_if_present(*entry); !removed && ended) return removed;
  }
  return ended;
}

Outcome<void> set_enabled(std::string_view label, bool enabled) {
  auto mark = places::disabled_mark(label);
  if (!mark) return core::fail(std::move(mark).error());
  // Recorded before the back end is asked, and for both of them, because a later bootstrap under
  // systemd reads the mark.
  auto recorded = enabled ? files::remove_if_present(*mark) : files::write_whole(*mark, "", 0600);
  if (!recorded) return recorded;
  if (backend_for(label) == Backend::Systemd) return systemd::set_enabled(label, enabled);
  return {};
}

// Needs at least one argument, since args[0] is read unchecked; run_command answers the empty
// command line itself.
Outcome<void> dispatch(const std::vector<std::string>& args) {
  const uid_t uid = ::getuid();
  const std::string& verb = args[0];
  const std::size_t operands = args.size() - 1;
  const auto usage = [&] { return failure(std::string("Usage error for ") + verb + "\n" + kUsage, kUsageExit); };

  if (verb == "bootstrap") {
    if (operands != 2) return core::fail(usage());
    auto domain = parse_domain(args[1], uid);
    if (!domain) return core::fail(std::move(domain).error());
    return bootstrap(*domain, args[2]);
  }
  if (verb == "bootout") {
    if (operands == 1) {
      auto target = parse_service_target(args[1], uid);
      if (!target) return core::fail(std::move(target).error());
      return bootout(target->label);
    }
    if (operands != 2) return core::fail(usage());
    auto domain = parse_domain(args[1], uid);
    if (!domain) return core::fail(std::move(domain).error());
    // The file is read only for its label, so this form needs a list that still parses; the
    // one-operand form does without it.
    auto listed = read_job(args[2]);
    if (!listed) return core::fail(std::move(listed).error());
    return bootout(listed->job.label);
  }
  if (verb == "kickstart") {
    // With two operands the first must be "-k" and the target is the last. A lone "-k" counts as
    // one operand and is parsed as the target.
    const bool kill = operands == 2 && args[1] == "-k";
    if (operands != 1 && !kill) return core::fail(usage());
    auto target = parse_service_target(args.back(), uid);
    if (!target) return core::fail(std::move(target).error());
    return backend_for(target->label) == Backend::Systemd ? systemd::kickstart(*target, kill)
                                                          : local_jobs::kickstart(*target, kill);
  }
  // Unknown verbs are turned away before operands are counted, so they get their own message; the
  // four left all take exactly one target.
  if (verb != "enable" && verb != "disable" && verb != "stop" && verb != "print") {
    return core::fail(failure("Unrecognized subcommand: " + verb + "\n" + kUsage, kUsageExit));
  }
  if (operands != 1) return core::fail(usage());
  auto target = parse_service_target(args[1], uid);
  if (!target) return core::fail(std::move(target).error());
  if (verb == "enable" || verb == "disable") return set_enabled(target->label, verb == "enable");
  // Serves stop and print only; set_enabled makes its own choice after it has recorded the mark.
  const bool systemd_jobs = backend_for(target->label) == Backend::Systemd;
  if (verb == "stop") return systemd_jobs ? systemd::stop(*target) : local_jobs::stop(*target);
  auto shown = systemd_jobs ? systemd::print(*target) : local_jobs::print(*target);
  if (!shown) return core::fail(std::move(shown).error());
  std::cout << *shown << std::flush;
  return {};
}

}  // namespace

int run_command(const std::vector<std::string>& args) {
  // Taken only with exactly one operand; with another count the word falls through to dispatch as
  // an unrecognized subcommand.
  if (args.size() == 2 && args[0] == "__supervise") return run_supervisor(args[1]);
  if (args.empty() || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? kUsageExit : 0;
  }
  auto done = dispatch(args);
  if (done) return 0;
  std::cerr << done.error().message << "\n";
  return done.error().exit_code;
}

}  // namespace tarnwick::launchctl
