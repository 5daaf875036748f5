#pragma once

#include <memory>
#include <string>

#include "gui/shell.h"

namespace tarnwick::gui {

// The back end this process uses for the application `app`: GTK when `DISPLAY` or
// `WAYLAND_DISPLAY` is set (through XWayland on a Wayland session) and `VELMORA_SHELL` is not
// "browser", keeping one instance of `app` per session; otherwise, or when GTK cannot open the
// display (logged), the browser back end, serving on `VELMORA_PORT` with `VELMORA_TOKEN` when
// they are set. The browser back end's address goes to standard output as the first line,
// flushed at once. Call it on the thread that will run the shell.
core::TextResult<std::unique_ptr<Shell>> open_shell(const AppIdentity& app);

}  // namespace tarnwick::gui
