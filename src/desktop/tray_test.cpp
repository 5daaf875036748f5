/*
 * Drives the tray through a real running shell and checks what the windows and the log show
 * afterwards. The shell's loop occupies a thread of its own, so the tests hand tray clicks and
 * window changes to it through `on_main`, and pick menu items by posting to the shell's local HTTP
 * port. SetUp returns only once the tray is built, which lets a test act at once. What the shell
 * does later, such as putting the popover back or quitting, is awaited by polling or through the
 * exit code's future.
 */
#include "desktop/tray.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "desktop/launch_config.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/wait.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "velmora::tray";

// The application's two windows and tray on a running browser shell, whose single 1920 × 1080
// monitor has no panels.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Carries the result of `setup_tray` from the shell's thread to this one; `ready.get()` blocks
    // until it is set, so the local promise is still there when the callback uses it.
    std::promise<core::TextResult<void>> set_up;
    auto ready = set_up.get_future();
    runner_ = std::thread([this, &set_up] {
      auto ran = app_.shell().run(launch_config().windows, [&](gui::Shell&) {
        auto built = setup_tray(app_.app());
        set_up.set_value(built);
        return built;
      });
      // -1 marks a run that failed, as opposed to an exit code the shell returned.
      exit_code_.set_value(ran ? *ran : -1);
    });
    const auto built = ready.get();
    ASSERT_TRUE(built) << built.error();
  }

  void TearDown() override {
    // The loop has to end before the join, which would otherwise wait forever.
    app_.shell().quit(0);
    runner_.join();
  }

  // Runs `work` on the shell's main thread and waits for it.
  void on_main(std::function<void()> work) {
    // The wait keeps `work` and `done`, both captured by reference, alive until the task has run.
    // Calling this from the main thread itself would block it on its own queue.
    std::promise<void> done;
    app_.shell().run_on_main_thread([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  gui::WindowState popover() { return *app_.shell().window_state("popover"); }

  // Gives the HTTP status of the bridge's answer, or -1 when no answer came.
  int choose(const std::string& item) {
    httplib::Client client("127.0.0.1", app_.shell().port());
    auto answer = client.Post("/bridge/tray/" + item, {{"X-Tarnwick-Token", app_.shell().token()}}, "", "text/plain");
    return answer ? answer->status : -1;
  }

  // Declared before `app_`, so it captures from before the application is built until after it is
  // destroyed.
  testing::LogCapture logs_;
  testing::TestApp app_;
  std::thread runner_;
  std::promise<int> exit_code_;
};

// A 24-pixel icon in the middle of the screen's top edge.
const gui::TrayClick kClick{{912, 12}, {900, 0}, {24, 24}};

TEST_F(TrayTest, ClicksShowThePopoverBesideTheIconThenHideIt) {
  on_main([&] { toggle_popover(app_.app(), kClick); });
  gui::WindowState shown = popover();
  EXPECT_TRUE(shown.visible);
  EXPECT_TRUE(shown.focused);
  EXPECT_TRUE(shown.focusable);
  EXPECT_TRUE(shown.all_workspaces);
  // Centred under the icon, 8 pixels below it.
  EXPECT_EQ(shown.position, (gui::Position{912 - 170, 24 + 8}));

  on_main([&] { toggle_popover(app_.app(), kClick); });
  EXPECT_FALSE(popover().visible);
  EXPECT_FALSE(popover().focusable);

  on_main([&] { toggle_popover(app_.app(), kClick); });
  EXPECT_TRUE(popover().visible);
  EXPECT_TRUE(popover().focusable);
  EXPECT_EQ(logs_.messages(core::log::Level::Info, kTarget),
            (std::vector<std::string>{"System tray setup complete", "Showing popover at tray position",
                                      "Hiding popover", "Showing popover at tray position"}));
}

TEST_F(TrayTest, MovedPopoverIsPutBack) {
  // Moved off by three pixels before the first check: the check puts it back.
  on_main([&] {
    // The move shares one task with the click, so no check on the main thread can run between
    // them. The popover belongs at x = 912 - 170 = 742 and is left at 745, hence the logged dx of
    // 3.
    toggle_popover(app_.app(), kClick);
    (void)app_.shell().set_position("popover", {742 + 3, 32});
  });
  EXPECT_TRUE(testing::eventually([&] { return popover().position == gui::Position{742, 32}; }));
  bool logged = false;
  for (const auto& event : logs_.events(kTarget)) {
    if (event.message != "Tray: popover position mismatch, retrying set_position") continue;
    logged = true;
    EXPECT_EQ(testing::field_text(event, "delay_ms"), "50");
    EXPECT_EQ(testing::field_text(event, "dx"), "3");
  }
  EXPECT_TRUE(logged);
}

TEST_F(TrayTest, WithoutPopoverTheMainWindowShows) {
  on_main([&] {
    (void)app_.shell().hide("main");
    (void)app_.shell().close("popover");
    toggle_popover(app_.app(), kClick);
  });
  EXPECT_TRUE(app_.shell().window_state("main")->visible);
  EXPECT_TRUE(app_.shell().window_state("main")->focused);
}

TEST_F(TrayTest, MenuShowsMainWindowAndQuits) {
  on_main([&] { (void)app_.shell().hide("main"); });
  ASSERT_EQ(choose("show"), 200);
  EXPECT_TRUE(testing::eventually([&] { return app_.shell().window_state("main")->visible; }));
  // The divider is no choice, so the bridge refuses it.
  EXPECT_EQ(choose("sep"), 400);

  // "show" with the main window closed builds it anew, as the pages' "show_main_window" does.
  on_main([&] { (void)app_.shell().close("main"); });
  ASSERT_EQ(choose("show"), 200);
  EXPECT_TRUE(testing::eventually([&] { return app_.shell().has_window("main"); }));
  EXPECT_EQ(app_.shell().window_state("main")->title, "Tarnwick");
  ASSERT_EQ(choose("quit"), 200);
  // The runner thread sets this code only after `run` has returned, so a ready future proves that
  // "quit" ended the loop.
  auto code = exit_code_.get_future();
  ASSERT_EQ(code.wait_for(testing::patient(10s)), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
}

}  // namespace
}  // namespace tarnwick::desktop
