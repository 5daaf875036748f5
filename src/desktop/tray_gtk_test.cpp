// velmora's tray on the GTK back end, on a private X server and a private session bus where the
// test plays the panel: the popover lands where the placement says and the menu items act ("show"
// builds a closed main window anew, "pause" pauses and its check mark follows).
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "desktop/desktop.h"
#include "desktop/launch_config.h"
#include "desktop/placement.h"
#include "desktop/resources.h"
#include "desktop/tray.h"
#include "desktop/window_events.h"
#include "gui/gtk/shell.h"
#include "gui/gtk/test_support.h"
#include "testing/desktop_app.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop {
namespace {

namespace test = gui::gtk::test;
using test::answer;
using test::pump_until;

// The divider is GTK's separator line, with no label.
const std::vector<std::string> kLabels{"显示主窗口", "暂停空闲检测", "", "退出"};
const std::vector<bool> kEnabled{true, true, false, true};
const std::vector<bool> kSeparators{false, false, true, false};

class GtkTrayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    shell_->set_window_event_handler(
        [this](const std::string& label, gui::WindowEventKind kind) { desktop::on_window_event(app_, label, kind); });
    for (const gui::WindowConfig& config : launch_config().windows) ASSERT_TRUE(shell_->build_window(config));
    auto tray = desktop::setup_tray(app_);
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
    item_ = watcher_->items().front();
  }
  void TearDown() override { pool_.join(); }

  // Chooses the menu's entry at `index` as the panel would.
  bool choose(std::size_t index) {
    const auto entries = answer(watcher_->menu(item_, "/MenuBar"));
    return entries && entries->size() == 4 && answer(watcher_->click(item_, "/MenuBar", (*entries)[index].id)) == true;
  }
  // The check mark of "暂停空闲检测" as the panel reads it.
  std::optional<int> pause_mark() {
    const auto entries = answer(watcher_->menu(item_, "/MenuBar"));
    if (!entries || entries->size() != 4) return std::nullopt;
    EXPECT_EQ((*entries)[1].toggle_type, "checkmark");
    return (*entries)[1].toggle_state;
  }
  bool paused() { return (*(*resources_.idle_manager())->lock())->paused(); }

  std::optional<desktop::PixelPoint> popover_on_screen() {
    GtkWidget* popover = GTK_WIDGET(shell_->gtk_window("popover"));
    if (!gtk_widget_get_mapped(popover)) return std::nullopt;
    desktop::PixelPoint origin;
    gdk_window_get_origin(gtk_widget_get_window(popover), &origin.x, &origin.y);
    return origin;
  }

  // Records the events that reach a page through its bridge.
  bool record_events(const std::string& label) {
    // Once the page's bridge has set itself up, which would drop a recorder put in before it.
    GtkWindow* window = shell_->gtk_window(label);
    if (!test::page_shows(window, "typeof window.__TARNWICK__.event", "function")) return false;
    return test::evaluate(
               window,
               "window.__seen = []; { const event = window.__TARNWICK__.event;"
               "window.__TARNWICK__.event = (name, payload) => { window.__seen.push(name); event(name, payload); }; }"
               "'ok'") == "ok";
  }

  testing::TempHome home_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  std::unique_ptr<gui::gtk::GtkShell> shell_ = std::make_unique<gui::gtk::GtkShell>(gui::gtk::GtkOptions{});
  desktop::Resources resources_;
  asio::thread_pool pool_{2};
  desktop::Desktop app_{
      *shell_, resources_, pool_.get_executor(), pool_.get_executor(), pool_.get_executor(), pool_.get_executor()};
  std::string item_;
};

TEST_F(GtkTrayAppTest, ActivatePlacesThePopoverBesideTheClickThenHidesIt) {
  ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->focused; }));
  ASSERT_EQ(answer(watcher_->activate(item_, 1270, 790)), true);
  // The private screen is 1280 × 800 without panels: the click at its bottom-right corner puts
  // the popover above and to the left, inside the screen.
  const gui::Monitor screen{"screen", {0, 0}, {1280, 800}, {0, 0}, {1280, 800}, 1.0};
  const desktop::PixelPoint expected =
      desktop::place_popover({{1270, 790}, {1258, 778}, {24, 24}, false}, desktop::PixelSize{340, 480}, &screen);
  EXPECT_EQ(expected, (desktop::PixelPoint{940, 290}));
  EXPECT_TRUE(pump_until([&] { return popover_on_screen() == expected; }));
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("popover")->focused; }));

  ASSERT_EQ(answer(watcher_->activate(item_, 1270, 790)), true);
  EXPECT_TRUE(pump_until([&] { return !popover_on_screen(); }));
  EXPECT_FALSE(shell_->window_state("popover")->focusable);
}

TEST_F(GtkTrayAppTest, MenuShowsTheMainWindowAndPauseReachesBothPages) {
  ASSERT_TRUE(record_events("main"));
  ASSERT_TRUE(record_events("popover"));
  const auto entries = answer(watcher_->menu(item_, "/MenuBar"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);

  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_EQ(answer(watcher_->click(item_, "/MenuBar", (*entries)[0].id)), true);
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));

  ASSERT_EQ(answer(watcher_->click(item_, "/MenuBar", (*entries)[1].id)), true);
  EXPECT_TRUE(test::page_shows(shell_->gtk_window("main"), "JSON.stringify(window.__seen)", R"(["toggle-pause"])"));
  EXPECT_TRUE(test::page_shows(shell_->gtk_window("popover"), "JSON.stringify(window.__seen)", R"(["toggle-pause"])"));
}

TEST_F(GtkTrayAppTest, ContextMenuOpensTheMenuWithItsDividerAsASeparator) {
  ASSERT_EQ(answer(watcher_->context_menu(item_, 200, 150)), true);
  std::optional<test::ShownMenu> menu;
  ASSERT_TRUE(pump_until([&] { return (menu = test::shown_menu()).has_value(); }));
  EXPECT_EQ(menu->labels, kLabels);
  EXPECT_EQ(menu->enabled, kEnabled);
  EXPECT_EQ(menu->separators, kSeparators);
  ASSERT_TRUE(shell_->hide("main"));
  gtk_menu_item_activate(GTK_MENU_ITEM(menu->items[0]));
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));
}

TEST_F(GtkTrayAppTest, ShowBuildsTheMainWindowAnewAfterItWasClosed) {
  gtk_window_close(shell_->gtk_window("main"));
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("main"); }));
  ASSERT_TRUE(choose(0));
  ASSERT_TRUE(pump_until([&] { return shell_->has_window("main") && shell_->window_state("main")->visible; }));
  EXPECT_EQ(shell_->window_state("main")->title, "Tarnwick");
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->focused; }));
}

TEST_F(GtkTrayAppTest, PauseTogglesIdleSupervisionAndItsCheckMarkFollowsEveryWayOfPausing) {
  EXPECT_EQ(pause_mark(), 0);
  ASSERT_TRUE(choose(1));
  EXPECT_TRUE(pump_until([&] { return paused() && pause_mark() == 1; }));
  ASSERT_TRUE(choose(1));
  EXPECT_TRUE(pump_until([&] { return !paused() && pause_mark() == 0; }));

  // The pages' own pause and resume show in the menu too.
  // Named copies, not a structured binding: clang 14 cannot capture a binding in a lambda.
  for (const auto& step : {std::pair{"pause_idle_manager", 1}, std::pair{"resume_idle_manager", 0}}) {
    const char* command = step.first;
    const int mark = step.second;
    auto reply = testing::start_command(app_, command);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(pump_until([&] { return reply->wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(reply->get().ok) << command;
    EXPECT_TRUE(pump_until([&] { return pause_mark() == mark; })) << command;
  }
}

// The panel names the item's button by its title, and draws the icon from the pixmap nearest
// the size it needs: small ones beside the large image.
TEST_F(GtkTrayAppTest, TheItemIsTitledVelmoraAndCarriesItsIconAtSmallSizes) {
  const auto title = answer(watcher_->property(item_, "Title"));
  ASSERT_TRUE(title && *title);
  EXPECT_STREQ(g_variant_get_string(title->get(), nullptr), "Velmora");

  const auto pixmaps = answer(watcher_->property(item_, "IconPixmap"));
  ASSERT_TRUE(pixmaps && *pixmaps);
  std::vector<std::pair<int, int>> sizes;
  bool bytes_match = true;
  for (gsize i = 0; i < g_variant_n_children(pixmaps->get()); ++i) {
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps->get(), i, "(ii@ay)", &width, &height, &bytes);
    bytes_match = bytes_match && g_variant_n_children(bytes) == std::size_t(width) * height * 4;
    g_variant_unref(bytes);
    sizes.emplace_back(width, height);
  }
  EXPECT_EQ(sizes,
            (std::vector<std::pair<int, int>>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {512, 512}}));
  EXPECT_TRUE(bytes_match);
}

}  // namespace
}  // namespace tarnwick::desktop
