#include "gui/select.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gui/browser/shell.h"

namespace tarnwick::gui {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

ShellResult<std::unique_ptr<Shell>> open_shell(const std::string& version) {
  browser::BrowserOptions options;
  options.version = version;
  options.token = env("VELMORA_TOKEN");
  if (auto port = env("VELMORA_PORT")) {
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (failed != std::errc() || end != port->data() + port->size() || value > 65535) {
      return "VELMORA_PORT is not a port number: " + *port;
    }
    options.port = static_cast<std::uint16_t>(value);
  }
  auto shell = browser::BrowserShell::start(std::move(options));
  if (!shell) return shell.error();
  const std::string line = (*shell)->address() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return std::unique_ptr<Shell>(std::move(*shell));
}

}  // namespace tarnwick::gui
