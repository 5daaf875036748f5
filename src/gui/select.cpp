/*
 * Picks the GTK shell when the environment names a display and falls back to the browser shell,
 * keeping the GTK error until it can be logged. The environment supplies both the choice and the
 * browser options. An error reaches the caller only from the browser path, since a GTK failure
 * just moves on to it.
 */
#include "gui/select.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base/log.h"
#include "gui/browser/shell.h"
#include "gui/gtk/open.h"

namespace tarnwick::gui {

namespace {

// A variable set to nothing counts as unset, so an empty `VELMORA_PORT` keeps the default port
// instead of failing to parse.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

core::TextResult<std::unique_ptr<Shell>> open_shell(const AppIdentity& app) {
  const bool wayland = env("WAYLAND_DISPLAY").has_value();
  std::optional<std::string> desktop_failure;
  // An unset `VELMORA_SHELL` is an empty optional, which compares unequal to "browser" and so
  // allows GTK.
  if ((env("DISPLAY") || wayland) && env("VELMORA_SHELL") != "browser") {
    // The popover is placed at absolute positions, which only X11 allows: on a Wayland session
    // GTK goes through XWayland.
    if (wayland) ::setenv("GDK_BACKEND", "x11", 1);
    auto desktop = gtk::open_gtk_shell(app);
    if (desktop) return desktop;
    desktop_failure = desktop.error();
  }
  browser::BrowserOptions options;
  options.version = app.version;
  options.token = env("VELMORA_TOKEN");
  if (auto port = env("VELMORA_PORT")) {
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(port->data(), port->data() + port->size(), value);
    // `from_chars` stops at the first character it cannot use, so "80a" parses as 80 and only the
    // end check rejects it. 70000 parses whole and fails the range check, which keeps the cast
    // below from wrapping.
    if (failed != std::errc() || end != port->data() + port->size() || value > 65535) {
      return core::fail("VELMORA_PORT is not a port number: " + *port);
    }
    options.port = static_cast<std::uint16_t>(value);
  }
  auto shell = browser::BrowserShell::start(std::move(options));
  if (!shell) return core::fail(shell.error());
  const std::string line = (*shell)->address() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Logged after the address, which stays the first line printed.
  if (desktop_failure) {
    core::log::error("velmora::shell",
                     "Cannot open the desktop windows, serving the pages for a browser instead: " + *desktop_failure);
  }
  return std::unique_ptr<Shell>(std::move(*shell));
}

}  // namespace tarnwick::gui
