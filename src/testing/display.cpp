#include "testing/display.h"

#include <signal.h>

#include <chrono>
#include <cstdio>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace {
using namespace std::chrono_literals;
}

std::optional<Display> Display::start(const std::string& size) {
  // -displayfd 1: the server picks a free display number and writes it to its standard output
  // once it accepts clients.
  auto server = core::subprocess::Child::spawn(
      "Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"});
  if (!server) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", server.error().to_string().c_str());
    return std::nullopt;
  }
  auto number = server->read_line(patient(10s));
  if (!number || number->empty()) {
    const auto ended = server->wait(1s);
    std::fprintf(stderr, "Xvfb did not report a display: %s\n", ended.stderr_text.c_str());
    return std::nullopt;
  }
  return Display(std::move(*server), ":" + *number);
}

Display::~Display() {
  if (!server_) return;
  server_->signal(SIGTERM);
  (void)server_->wait(patient(5s));
}

bool screenshot(const std::string& display, const std::string& window, const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  auto ran = core::subprocess::run("import", {"-display", display, "-window", window, png.string()},
                                   core::subprocess::Options{{}, 30s});
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "import failed: %s\n", ran ? ran->stderr_text.c_str() : ran.error().to_string().c_str());
    return false;
  }
  return true;
}

std::size_t distinct_colours(const std::filesystem::path& png) {
  auto ran = core::subprocess::run("identify", {"-format", "%k", png.string()}, core::subprocess::Options{{}, 30s});
  if (!ran || !ran->status.success()) return 0;
  try {
    return std::stoul(ran->stdout_text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace tarnwick::testing
