/*
 * Checks the window commands on a test shell: showing a hidden window, rebuilding a closed one,
 * and quitting a running loop.
 */
#include "desktop/commands/window.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/launch_config.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

TEST(WindowCommands, ShowMainWindowShowsAndFocusesWithoutRebuilding) {
  testing::TestApp app;
  // The shell's loop is not started in this test, so the declared windows are built by hand.
  for (const auto& window : launch_config().windows) ASSERT_TRUE(app.shell().build_window(window));
  // Hidden but still existing, so the command has to take the path without a build.
  ASSERT_TRUE(app.shell().hide("main"));
  testing::LogCapture log;
  auto reply = app.call("show_main_window");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->body, "null");
  const auto main = app.shell().window_state("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->title, "Velmora");  // the declared window, not a rebuilt one
  EXPECT_EQ(log.messages(core::log::Level::Info, "velmora::commands::window"),
            std::vector<std::string>{"Command: show_main_window"});
}

TEST(WindowCommands, ShowMainWindowRebuildsAClosedMainWindow) {
  testing::TestApp app;
  for (const auto& window : launch_config().windows) ASSERT_TRUE(app.shell().build_window(window));
  // Closing removes the window, which sends the command down the building path. The title Tarnwick
  // then tells the rebuilt window from the declared one.
  ASSERT_TRUE(app.shell().close("main"));
  auto reply = app.call("show_main_window");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  const auto main = app.shell().window_state("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Tarnwick");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->size, (gui::Size{1024, 768}));
  EXPECT_EQ(main->position, (gui::Position{448, 156}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(app.shell().window_state("popover")->focused);
}

TEST(WindowCommands, QuitAppEndsTheShellWithCodeZero) {
  testing::TestApp app;
  std::optional<core::TextResult<int>> ran;
  // The loop blocks until it is told to quit, so it gets its own thread. The join below returns
  // only if the command ended it, and makes the result readable here.
  std::thread loop([&] { ran.emplace(app.shell().run(launch_config().windows, nullptr)); });
  // An argument the command does not know is ignored.
  auto reply = app.call("quit_app", {{"ignored", true}});
  loop.join();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  ASSERT_TRUE(ran && *ran);
  EXPECT_EQ(**ran, 0);
}

}  // namespace
}  // namespace tarnwick::desktop
