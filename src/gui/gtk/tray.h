#pragma once

#include <memory>

#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// The tray icon; it stays registered until the process ends. Built on the GTK main thread.
class Tray {
 public:
  virtual ~Tray() = default;
};

// A StatusNotifierItem when a watcher is on the session bus, else a GtkStatusIcon.
ShellResult<std::unique_ptr<Tray>> build_tray(TrayConfig config);

}  // namespace tarnwick::gui::gtk
