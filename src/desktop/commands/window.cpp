#include "desktop/commands/window.h"

#include "desktop/context.h"

namespace tarnwick::desktop::commands {

namespace {
constexpr const char* kTarget = "velmora::commands::window";
}

gui::ShellResult<void> bring_up_main_window(App& app) {
  if (!app.shell.has_window("main")) {
    if (auto built = app.shell.build_window(rebuilt_main_window()); !built) return built;
  }
  if (app.shell.has_window("main")) {
    (void)app.shell.show("main");
    (void)app.shell.focus("main");
  }
  return {};
}

CommandResult show_main_window(App& app) {
  core::log::info(kTarget, "Command: show_main_window");
  if (auto shown = bring_up_main_window(app); !shown) return core::fail("创建主窗口失败: " + shown.error());
  return answer_null();
}

CommandResult quit_app(App& app) {
  core::log::info(kTarget, "Command: quit_app");
  app.shell.run_on_main_thread([&shell = app.shell] { shell.quit(0); });
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
