#pragma once

#include <memory>
#include <string>

#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// The GTK back end on the calling thread, which becomes the shell's main thread (GTK and its
// loop live there), its windows of the application's class, one instance of it per session.
// Fails with a clear text when the display cannot be opened.
core::TextResult<std::unique_ptr<Shell>> open_gtk_shell(const AppIdentity& app);

}  // namespace tarnwick::gui::gtk
