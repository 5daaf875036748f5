#include "desktop/tray.h"

#include <cstdio>

#include "core/base/log.h"
#include "core/settings/records.h"

namespace tarnwick::desktop {

namespace {

constexpr const char* kTarget = "velmora::tray";

void on_menu(App& app, const std::string& id) {
  if (id == "show") {
    core::log::info(kTarget, "Tray: Show main window");
    if (app.shell.has_window("main")) {
      (void)app.shell.show("main");
      (void)app.shell.focus("main");
    }
  } else if (id == "pause") {
    core::log::info(kTarget, "Tray: Toggle pause");
    (void)app.shell.emit("toggle-pause", "null");
  } else if (id == "quit") {
    core::log::info(kTarget, "Tray: Quit application");
    app.shell.quit(0);
  }
}

// Shows the popover with focus or hides it; its placement beside the icon comes later.
void on_click(App& app, const gui::TrayClick& click) {
  core::log::info(kTarget, "Tray: Left click at PhysicalPosition { x: " + core::float_text(click.pointer.x) +
                               ", y: " + core::float_text(click.pointer.y) + " }");
  const auto popover = app.shell.window_state("popover");
  if (!popover) return;
  if (popover->visible) {
    (void)app.shell.hide("popover");
  } else {
    (void)app.shell.show("popover");
    (void)app.shell.focus("popover");
  }
}

}  // namespace

gui::ShellResult<void> setup_tray(App& app) {
  gui::TrayConfig tray;
  tray.tooltip = "Tarnwick";
  tray.menu = {{"show", "显示主窗口", true}, {"pause", "暂停空闲检测", true}, {"sep", "---", false}, {"quit", "退出", true}};
  tray.on_menu = [&app](const std::string& id) { on_menu(app, id); };
  tray.on_click = [&app](const gui::TrayClick& click) { on_click(app, click); };
  if (auto built = app.shell.build_tray(std::move(tray)); !built) return built;
  core::log::info(kTarget, "System tray setup complete");
  return {};
}

}  // namespace tarnwick::desktop
