#pragma once

#include <asio/any_io_executor.hpp>

#include "desktop/resources.h"
#include "gui/shell.h"

namespace tarnwick::desktop {

// What the commands, the background loop and the tray reach: the shell, the process-wide
// values, the runtime on which commands and the loop run (never a thread that serves the
// bridge or the shell's event loop), and the pools for commands that wait (scheduler.h).
struct Desktop {
  gui::Shell& shell;
  Resources& resources;
  asio::any_io_executor runtime;
  asio::any_io_executor requests;
  asio::any_io_executor kills;
  asio::any_io_executor waits;
};

}  // namespace tarnwick::desktop
