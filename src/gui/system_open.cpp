/*
 * Runs `xdg-open` as a child process with the address as its one argument. A run that yields no
 * result and one that ends unsuccessfully get separate log entries, and the caller is told of
 * neither.
 */
#include "gui/system_open.h"

#include <chrono>

#include "core/base/log.h"
#include "core/system/subprocess.h"

namespace tarnwick::gui {

void open_with_system(const std::string& address) {
  using namespace std::chrono_literals;
  auto ran = core::subprocess::run("xdg-open", {address}, core::subprocess::Options{{}, 30s});
  if (!ran) {
    core::log::error("tarnwick_gui::open", "Cannot run xdg-open",
                     {{"address", address}, {"error", ran.error().to_string()}});
  } else if (!ran->status.success()) {
    core::log::error("tarnwick_gui::open", "xdg-open failed",
                     {{"address", address}, {"status", ran->status.code_or_minus_one()}, {"stderr", ran->stderr_text}});
  }
}

}  // namespace tarnwick::gui
