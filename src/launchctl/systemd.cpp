/*
 * Turns each verb into `systemctl --user` runs, with the unit file on disk as the only record of
 * whether a job is loaded. The job verbs look at that file first, then go through call(), which
 * drops the command's output, or straight through systemctl() when the output is wanted. A failed
 * run comes back as a Failure whose text names the whole command line. Writing or removing the
 * unit file is followed by a daemon-reload, without which the manager would go on using what it
 * read before.
 */
#include "launchctl/systemd.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/base/text.h"
#include "core/system/subprocess.h"
#include "launchctl/files.h"
#include "launchctl/places.h"
#include "launchctl/unit_file.h"

namespace tarnwick::launchctl::systemd {
namespace {

// A manager that does not answer within this long is taken as absent or stuck.
constexpr std::chrono::seconds kProbeTimeout{5};
// `systemctl stop` and `restart` wait until the unit's job is finished, so a limit near the
// probe's would cut off a service that is slow to end.
constexpr std::chrono::seconds kCallTimeout{60};

// Unit names are passed after "--", so that none is ever read as an option.
Outcome<std::string> systemctl(std::vector<std::string> args, std::chrono::milliseconds timeout = kCallTimeout) {
  // Goes in front of the verb: after a "--" it would be read as a unit name.
  args.insert(args.begin(), "--user");
  core::subprocess::Options options;
  options.timeout = timeout;
  auto out = core::subprocess::run("systemctl", args, options);
  std::string command = "systemctl";
  for (const std::string& a : args) command += " " + a;
  // The run itself failed here, so there is no exit status or stderr to report, unlike below.
  if (!out) return core::fail(failure(command + ": " + out.error().to_string()));
  if (out->status.success()) return std::move(out->stdout_text);
  std::string detail(core::text::trim(core::text::from_utf8_lossy(out->stderr_text)));
  // systemctl's own message is preferred. Without one, the timeout is tested before the signal, so
  // a late run is reported as late even if it also carries a signal.
  if (detail.empty()) {
    detail = out->timed_out       ? "no answer in time"
             : out->status.signal ? "signal " + std::to_string(*out->status.signal)
                                  : "exit status " + std::to_string(out->status.code_or_minus_one());
  }
  return core::fail(failure(command + ": " + detail));
}

Outcome<void> call(std::vector<std::string> args) {
  auto out = systemctl(std::move(args));
  if (!out) return core::fail(std::move(out).error());
  return {};
}

}  // namespace

bool user_manager_answers() { return systemctl({"show-environment"}, kProbeTimeout).has_value(); }

// A label whose unit path cannot be worked out counts as not loaded; the reason is dropped here,
// while bootstrap and bootout report it.
bool loaded(std::string_view label) {
  auto file = places::unit_file(label);
  return file && std::filesystem::exists(*file);
}

// The unit is rendered before anything is written, so a job that systemd could not read as meant
// leaves no file behind.
Outcome<void> bootstrap(const Job& job, bool disabled) {
  auto file = places::unit_file(job.label);
  if (!file) return core::fail(std::move(file).error());
  if (std::filesystem::exists(*file)) return core::fail(already_loaded());
  auto text = render_unit_file(job);
  if (!text) return core::fail(std::move(text).error());
  if (auto written = files::write_whole(*file, *text, 0644); !written) return written;
  if (auto reloaded = call({"daemon-reload"}); !reloaded) return reloaded;
  // Without RunAtLoad the rendered unit has no [Install] section, so there would be nothing to
  // enable; the job stays loaded and idle until a kickstart.
  if (!job.run_at_load || disabled) return {};
  const std::string unit = unit_name(job.label);
  if (auto enabled = call({"enable", "--", unit}); !enabled) return enabled;
  return call({"start", "--", unit});
}

Outcome<void> bootout(std::string_view label) {
  auto file = places::unit_file(label);
  if (!file) return core::fail(std::move(file).error());
  if (!std::filesystem::exists(*file)) return core::fail(not_loaded_for_bootout());
  const std::string unit = unit_name(label);
  // Both run whatever the other answered: the unit is to go either way.
  auto stopped = call({"stop", "--", unit});
  auto disabled = call({"disable", "--", unit});
  // The file goes only after stop and disable, which name the unit it defines.
  if (auto removed = files::remove_if_present(*file); !removed) return removed;
  if (auto reloaded = call({"daemon-reload"}); !reloaded) return reloaded;
  // These results wait until the file is gone and the manager reloaded; if both calls failed,
  // stop's error is the one returned.
  if (!stopped) return stopped;
  return disabled;
}

Outcome<void> set_enabled(std::string_view label, bool enabled) {
  if (!loaded(label)) return {};
  return call({enabled ? "enable" : "disable", "--", unit_name(label)});
}

Outcome<void> kickstart(const ServiceTarget& target, bool kill) {
  if (!loaded(target.label)) return core::fail(service_not_found(target.label, target.uid));
  return call({kill ? "restart" : "start", "--", unit_name(target.label)});
}

Outcome<void> stop(const ServiceTarget& target) {
  if (!loaded(target.label)) return core::fail(service_not_found(target.label, target.uid));
  return call({"stop", "--", unit_name(target.label)});
}

Outcome<std::string> print(const ServiceTarget& target) {
  if (!loaded(target.label)) return core::fail(service_not_found(target.label, target.uid));
  auto shown = systemctl({"show", "--property=ActiveState,SubState,MainPID,ExecMainStatus,UnitFileState,FragmentPath",
                          "--", unit_name(target.label)});
  if (!shown) return core::fail(std::move(shown).error());
  std::string out = target.text() + " = {\n";
  std::string_view rest = *shown;
  // Reads one "Key=value" line per round; the last may lack its newline, and then the rest becomes
  // empty and ends the loop.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Splits at the first '=', so a value that holds '=' itself stays whole.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // Only "active" counts as running: a unit that is still "activating" is shown as not running.
    if (key == "ActiveState") out += "\tstate = " + std::string(value == "active" ? "running" : "not running") + "\n";
    // systemd gives MainPID=0 when there is no main process, so the pid line is left out.
    if (key == "MainPID" && value != "0") out += "\tpid = " + std::string(value) + "\n";
    if (key == "ExecMainStatus") out += "\tlast exit code = " + std::string(value) + "\n";
    if (key == "UnitFileState") out += "\tenabled = " + std::string(value == "enabled" ? "true" : "false") + "\n";
    if (key == "FragmentPath") out += "\tunit file = " + std::string(value) + "\n";
  }
  out += "\tback end = systemd\n}\n";
  return out;
}

}  // namespace tarnwick::launchctl::systemd
