// velmora's own handlers and commands on the GTK back end, on a private X server: the popover
// hides when focus leaves it, and "show_main_window" rebuilds a main window that was closed.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "desktop/desktop.h"
#include "desktop/launch_config.h"
#include "desktop/resources.h"
#include "desktop/window_events.h"
#include "gui/gtk/shell.h"
#include "gui/gtk/test_support.h"
#include "testing/desktop_app.h"

namespace tarnwick::desktop {
namespace {

namespace test = gui::gtk::test;
using test::pump_until;

// Each test gets a fresh shell, thread pool and desktop, with the launch windows already built and
// their events routed to the desktop's own handler. The test thread is also the one that turns the
// main loop, so tests wait by pumping it rather than by blocking.
class GtkAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is installed before the first window is built, so that events raised while
    // windows come up reach it too.
    shell_->set_window_event_handler(
        [this](const std::string& label, gui::WindowEventKind kind) { desktop::on_window_event(app_, label, kind); });
    for (const gui::WindowConfig& config : launch_config().windows) ASSERT_TRUE(shell_->build_window(config));
  }
  // Joining waits for work still on the pool while `app_` is alive; the members are destroyed only
  // after this.
  void TearDown() override { pool_.join(); }

  // Runs a command as a page would, turning the main loop while it works.
  std::optional<gui::Reply> call(const std::string& name) {
    auto answer = testing::start_command(app_, name);
    if (!answer) return std::nullopt;
    // A zero wait only polls the future; blocking on it here would stop the main loop that a
    // command may need to finish.
    if (!pump_until([&] { return answer->wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      return std::nullopt;
    }
    return answer->get();
  }

  // An unknown label counts as not visible instead of failing the test.
  bool visible(const std::string& label) {
    const auto state = shell_->window_state(label);
    return state && state->visible;
  }

  std::unique_ptr<gui::gtk::GtkShell> shell_ = std::make_unique<gui::gtk::GtkShell>(gui::gtk::GtkOptions{});
  desktop::Resources resources_;
  asio::thread_pool pool_{2};
  // Declared last because it holds references to the shell and resources and uses the pool's
  // executors, so it is destroyed before them.
  desktop::Desktop app_{
      *shell_, resources_, pool_.get_executor(), pool_.get_executor(), pool_.get_executor(), pool_.get_executor()};
};

TEST_F(GtkAppTest, ThePopoverHidesWhenFocusLeavesIt) {
  ASSERT_TRUE(shell_->show("popover"));
  ASSERT_TRUE(shell_->focus("popover"));
  // The popover must really hold focus first, otherwise there would be no loss of focus to react
  // to.
  ASSERT_TRUE(pump_until([&] { return shell_->window_state("popover")->focused; }));
  EXPECT_TRUE(visible("popover"));

  ASSERT_TRUE(shell_->focus("main"));
  EXPECT_TRUE(pump_until([&] { return !visible("popover"); }));
  EXPECT_TRUE(visible("main"));
}

TEST_F(GtkAppTest, LosingFocusInTheMainWindowChangesNothing) {
  ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->focused; }));
  ASSERT_TRUE(shell_->show("popover"));
  ASSERT_TRUE(shell_->focus("popover"));
  ASSERT_TRUE(pump_until([&] { return !shell_->window_state("main")->focused; }));
  // The condition never holds, so this simply turns the loop for 300 ms and gives a wrongly
  // triggered hide time to show.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(visible("popover"));
}

TEST_F(GtkAppTest, ShowMainWindowRebuildsTheMainWindowThatTheWindowManagerClosed) {
  gtk_window_close(shell_->gtk_window("main"));
  // Closing takes effect through the main loop; the command must start only once the shell has
  // dropped the window.
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("main"); }));

  const auto reply = call("show_main_window");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
  EXPECT_EQ(reply->body, "null");
  const auto main = shell_->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Tarnwick");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->size, (gui::Size{1024, 768}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->focused; }));
  EXPECT_TRUE(test::page_shows(shell_->gtk_window("main"), "window.__TARNWICK__.label", "main"));
}

TEST_F(GtkAppTest, ShowMainWindowShowsAHiddenMainWindowWithoutRebuildingIt) {
  // The pointer is kept only for comparison: the same address afterwards, together with the launch
  // title, shows that the window was kept.
  GtkWindow* before = shell_->gtk_window("main");
  ASSERT_TRUE(shell_->hide("main"));
  const auto reply = call("show_main_window");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
  EXPECT_EQ(shell_->gtk_window("main"), before);
  EXPECT_EQ(shell_->window_state("main")->title, "Velmora");
  EXPECT_TRUE(visible("main"));
}

}  // namespace
}  // namespace tarnwick::desktop
