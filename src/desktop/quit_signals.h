#pragma once

#include <asio/signal_set.hpp>

#include "desktop/desktop.h"

namespace tarnwick::desktop {

// SIGTERM and SIGINT end velmora as its command "quit_app" does, on either back end: the signal
// is logged ("Received SIGTERM"), then the command runs, with its own "Command: quit_app" line,
// and the shell's loop ends with exit code 0. A session that logs out, a service manager or
// Ctrl-C in a terminal then ends the application as its own menu does, not by the signal.
class QuitSignals {
 public:
  // Takes the two signals over from their default action, on `app.runtime`, for as long as the
  // object lives.
  explicit QuitSignals(Desktop& app);
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  Desktop& app_;
  asio::signal_set signals_;
};

}  // namespace tarnwick::desktop
