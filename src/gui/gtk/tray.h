#pragma once

#include <memory>
#include <string>

#include "gui/shell.h"

namespace tarnwick::gui::gtk {

class StatusIcon;

// The tray icon; it stays registered until the process ends. Built on the GTK main thread.
class Tray {
 public:
  virtual ~Tray() = default;
  // Sets the check mark of a checkable menu item.
  virtual void set_checked(const std::string& id, bool checked) = 0;
  // The XEmbed icon while it is the one shown, for tests that play that tray; else null.
  virtual StatusIcon* status_icon() { return nullptr; }
};

// With a session bus: a StatusNotifierItem that registers with every watcher that appears,
// and a GtkStatusIcon only while no watcher is there. Without a bus: a GtkStatusIcon.
core::TextResult<std::unique_ptr<Tray>> build_tray(TrayConfig config);

}  // namespace tarnwick::gui::gtk
