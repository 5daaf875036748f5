/*
 * Builds paths from environment variables, falling back to the home or cache directory. The
 * functions that take a label append to config_home and pass its failure on unchanged, while
 * state_root has a fallback of its own.
 */
#include "launchctl/places.h"

#include <cstdlib>
#include <string>

#include "core/base/paths.h"

namespace tarnwick::launchctl::places {
namespace {

// Unset, empty and relative values all give an empty path, which callers take as "not set". For an
// empty string value[0] is the terminating null, so the test stays in bounds.
std::filesystem::path absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

std::string this_program() {
  std::error_code ec;
  // With ec the call reports failure instead of throwing.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("launchctl") : exe.string();
}

Outcome<std::filesystem::path> config_home() {
  if (auto dir = absolute_variable("XDG_CONFIG_HOME"); !dir.empty()) return dir;
  const auto home = core::paths::home_dir();
  if (!home) return core::fail(failure("no home directory: HOME is unset and the user has no account entry"));
  return *home / ".config";
}

Outcome<std::filesystem::path> state_root() {
  if (auto dir = absolute_variable("XDG_RUNTIME_DIR"); !dir.empty()) return dir / "tarnwick-launchctl";
  const auto cache = core::paths::cache_dir();
  if (!cache)
    return core::fail(failure("no place for the job state: XDG_RUNTIME_DIR is unset and there is no home directory"));
  return *cache / "launchctl";
}

Outcome<std::filesystem::path> unit_file(std::string_view label) {
  auto home = config_home();
  if (!home) return home;
  // The suffix joins the label as text first; appended with / it would become a path component of
  // its own.
  return *home / "systemd" / "user" / (std::string(label) + ".service");
}

Outcome<std::filesystem::path> autostart_entry(std::string_view label) {
  auto home = config_home();
  if (!home) return home;
  return *home / "autostart" / (std::string(label) + ".desktop");
}

Outcome<std::filesystem::path> disabled_mark(std::string_view label) {
  auto home = config_home();
  if (!home) return home;
  return *home / "tarnwick-launchctl" / "disabled" / std::string(label);
}

}  // namespace tarnwick::launchctl::places
