// velmora's popover on two 1920 × 1080 outputs side by side (Xorg's dummy driver), with a
// 31-pixel panel along the top of one of them; the test plays the panel (a dock window that
// keeps its band) and its tray (a StatusNotifierWatcher that sends Activate). A click on the
// icon opens the popover below the panel, on either output, at either end.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "desktop/launch_config.h"
#include "desktop/placement.h"
#include "desktop/resources.h"
#include "desktop/tray.h"
#include "gui/gtk/shell.h"
#include "gui/gtk/test_support.h"
#include "testing/display.h"
#include "testing/programs.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"
#include "testing/x_window.h"

namespace tarnwick::desktop {
namespace {

namespace test = gui::gtk::test;
using test::answer;
using test::pump_until;

constexpr int kPanelHeight = 31;

struct ClickCase {
  std::string name;
  int panel_left;  // the output the panel is on: 0 or 1920
  int x;           // where the tray names the click, near the panel's top edge
  PixelPoint expected;
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class TwoOutputsTest : public ::testing::TestWithParam<ClickCase> {
 protected:
  void SetUp() override {
    if (!test::display_failure().empty()) GTEST_SKIP() << test::display_failure();
    ASSERT_EQ(gdk_display_get_n_monitors(gdk_display_get_default()), 2);
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    shell_ = std::make_unique<gui::gtk::GtkShell>(gui::gtk::GtkOptions{});
    app_.emplace(Desktop{*shell_, resources_, pool_.get_executor(), pool_.get_executor(), pool_.get_executor(),
                         pool_.get_executor()});
    for (const gui::WindowConfig& config : launch_config().windows) ASSERT_TRUE(shell_->build_window(config));
    auto tray = setup_tray(*app_);
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
    item_ = watcher_->items().front();
  }
  void TearDown() override { pool_.join(); }

  std::optional<PixelPoint> popover_on_screen() {
    GtkWidget* popover = GTK_WIDGET(shell_->gtk_window("popover"));
    if (!gtk_widget_get_mapped(popover)) return std::nullopt;
    PixelPoint origin;
    gdk_window_get_origin(gtk_widget_get_window(popover), &origin.x, &origin.y);
    return origin;
  }

  testing::TempHome home_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  std::unique_ptr<gui::gtk::GtkShell> shell_;
  Resources resources_;
  asio::thread_pool pool_{2};
  std::optional<Desktop> app_;
  std::string item_;
};

TEST_P(TwoOutputsTest, TheIconOpensThePopoverBelowThePanel) {
  const ClickCase& c = GetParam();
  const auto panel = testing::XDock::open(g_getenv("DISPLAY"), c.panel_left, 1920, kPanelHeight);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(answer(watcher_->activate(item_, c.x, 15)), true);
  std::optional<PixelPoint> shown;
  EXPECT_TRUE(pump_until([&] { return (shown = popover_on_screen()) == c.expected; }))
      << "the popover is at " << (shown ? std::to_string(shown->x) + ", " + std::to_string(shown->y) : "no place");

  // The screen as a person sees it, kept with the build; a moment first for the page to paint.
  GtkWindow* popover = shell_->gtk_window("popover");
  EXPECT_TRUE(test::page_shows(popover, "document.readyState", "complete"));
  pump_until([] { return false; }, std::chrono::milliseconds(1500));
  const auto png = std::filesystem::path(TARNWICK_TEST_ARTIFACTS) / ("velmora-two-outputs-" + c.name + ".png");
  EXPECT_TRUE(testing::screenshot(g_getenv("DISPLAY"), "root", png)) << png;
}

INSTANTIATE_TEST_SUITE_P(Clicks, TwoOutputsTest,
                         ::testing::Values(ClickCase{"secondary_left_end", 1920, 1932, {1920, 35}},
                                           ClickCase{"secondary_right_end", 1920, 3828, {3500, 35}},
                                           // No window manager tells GDK the primary's work
                                           // area here: it comes from the panel's strut too.
                                           ClickCase{"primary_left_end", 0, 12, {0, 35}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::desktop
