/*
 * Brings the main window to the front, building it first if it is gone, and passes a quit request
 * to the shell's main thread.
 */
#include "desktop/commands/window.h"

#include "desktop/launch_config.h"

namespace tarnwick::desktop::commands {

core::TextResult<void> bring_up_main_window(Desktop& app) {
  if (!app.shell.has_window("main")) {
    if (auto built = app.shell.build_window(rebuilt_main_window()); !built) return built;
  }
  // Asked again after the build; the results of showing and focusing are dropped, so only a failed
  // build is an error.
  if (app.shell.has_window("main")) {
    (void)app.shell.show("main");
    (void)app.shell.focus("main");
  }
  return {};
}

CommandResult show_main_window(Desktop& app) {
  if (auto shown = bring_up_main_window(app); !shown) return core::fail("创建主窗口失败: " + shown.error());
  return answer_null();
}

CommandResult quit_app(Desktop& app) {
  app.shell.run_on_main_thread([&shell = app.shell] { shell.quit(0); });
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
