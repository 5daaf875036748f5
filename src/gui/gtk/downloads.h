#pragma once

#include <webkit2/webkit2.h>

// The pages' downloads (a file the page builds, such as the history's CSV export): the user
// chooses where each goes in a save dialog over the window that asked, and the file is written
// there. Lives on the GTK main thread.
namespace tarnwick::gui::gtk {

void handle_downloads(WebKitWebContext* context);

}  // namespace tarnwick::gui::gtk
