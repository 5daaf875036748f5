#include "gui/gtk/tray.h"

namespace tarnwick::gui::gtk {

ShellResult<std::unique_ptr<Tray>> build_tray(TrayConfig) { return std::string("the tray icon is not available"); }

}  // namespace tarnwick::gui::gtk
