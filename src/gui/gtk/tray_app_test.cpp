// velmora's tray on the GTK back end, on a private X server and a private session bus where the
// test plays the panel: the popover lands where the placement says, the menu items act, and
// without a watcher the tray falls back to a GtkStatusIcon.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "desktop/app.h"
#include "desktop/context.h"
#include "desktop/placement.h"
#include "desktop/state.h"
#include "desktop/tray.h"
#include "desktop/window_events.h"
#include "gui/gtk/shell.h"
#include "gui/gtk/status_icon.h"
#include "gui/gtk/test_support.h"
#include "testing/log_capture.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"

namespace tarnwick::gui::gtk {
namespace {

using test::pump_until;

// Polls with a zero timeout so that the main loop keeps turning between checks. An empty result
// means that pump_until ran out of its default 30 seconds, which keeps a timeout apart from an
// answer of false.
template <typename T>
std::optional<T> answer(std::future<T> future) {
  if (!pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    return std::nullopt;
  }
  return future.get();
}

// The menu GTK shows at the moment, with its items' labels and whether each may be chosen.
struct ShownMenu {
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  std::vector<GtkWidget*> items;
};

// An open menu is the child of a popup toplevel of its own, so the search goes through GTK's
// toplevels. A menu that is built but not popped up is unmapped and passed over; callers poll
// until there is a value.
std::optional<ShownMenu> shown_menu() {
  GList* windows = gtk_window_list_toplevels();
  std::optional<ShownMenu> found;
  for (GList* w = windows; w != nullptr && !found; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(w->data)) || child == nullptr || !GTK_IS_MENU(child)) continue;
    found.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      found->labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
      found->enabled.push_back(gtk_widget_get_sensitive(GTK_WIDGET(i->data)));
      found->items.push_back(GTK_WIDGET(i->data));
    }
    // Frees the list cells only: the widgets still belong to GTK, so the pointers kept in `items`
    // hold no longer than the menu does.
    g_list_free(items);
  }
  g_list_free(windows);
  return found;
}

// In menu order, as the tests pick entries by position. kEnabled runs parallel to it, with false
// for the divider at index 2.
const std::vector<std::string> kLabels{"显示主窗口", "暂停空闲检测", "---", "退出"};
const std::vector<bool> kEnabled{true, true, false, true};

class GtkTrayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    // Set before the windows are built, so that events raised while they come up already reach the
    // app.
    shell_->set_window_event_handler(
        [this](const std::string& label, WindowEventKind kind) { desktop::on_window_event(app_, label, kind); });
    for (const WindowConfig& config : desktop::generate_context().windows) ASSERT_TRUE(shell_->build_window(config));
    auto tray = desktop::setup_tray(app_);
    ASSERT_TRUE(tray) << tray.error();
    // The item registers as the main loop turns, and front() on an empty list would be undefined.
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
    item_ = watcher_->items().front();
  }
  // Lets work still on the pool finish while the app exists: app_ is declared after pool_, so it
  // is destroyed before it.
  void TearDown() override { pool_.join(); }

  // The mapped check comes first, because an unrealized widget has no GDK window to ask. An empty
  // result therefore means hidden.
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
    // The wrapper still calls the page's own handler, so the page goes on as before. The trailing
    // 'ok' is the script's value and shows that it ran to its end. Call this once per page: a
    // second wrapper would record every event twice.
    return test::evaluate(window,
                          "window.__seen = []; { const event = window.__TARNWICK__.event;"
                          "window.__TARNWICK__.event = (name, payload) => { window.__seen.push(name); event(name, payload); }; }"
                          "'ok'") == "ok";
  }

  // The order of the members matters: bus_ is built from home_, and app_ from the shell, state and
  // pool above it. Destruction runs in reverse, so each goes before what it was built from.
  testing::TempHome home_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  std::unique_ptr<GtkShell> shell_ = std::make_unique<GtkShell>(GtkOptions{});
  desktop::AppState state_;
  asio::thread_pool pool_{2};
  desktop::App app_{*shell_, state_, pool_.get_executor()};
  std::string item_;
};

TEST_F(GtkTrayAppTest, ActivatePlacesThePopoverBesideTheClickThenHidesIt) {
  ASSERT_TRUE(pump_until([&] { return shell_->window_state("main")->focused; }));
  ASSERT_EQ(answer(watcher_->activate(item_, 1270, 790)), true);
  // The private screen is 1280 × 800 without panels: the click at its bottom-right corner puts
  // the popover above and to the left, inside the screen.
  const Monitor screen{"screen", {0, 0}, {1280, 800}, {0, 0}, {1280, 800}, 1.0};
  const desktop::PixelPoint expected =
      desktop::place_popover({{1270, 790}, {1258, 778}, {24, 24}, false}, desktop::PixelSize{340, 480}, &screen);
  // Pins the placement in plain numbers: 1280 - 340 = 940 puts the popover flush with the right
  // edge, and its bottom at 290 + 480 = 770 lies 8 pixels above the icon's top at 778.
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

  // Hidden first, so that the window's return shows the menu entry at work.
  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_EQ(answer(watcher_->click(item_, "/MenuBar", (*entries)[0].id)), true);
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));

  ASSERT_EQ(answer(watcher_->click(item_, "/MenuBar", (*entries)[1].id)), true);
  // The whole list is compared, so another event recorded before this one would fail the match.
  EXPECT_TRUE(test::page_shows(shell_->gtk_window("main"), "JSON.stringify(window.__seen)", R"(["toggle-pause"])"));
  EXPECT_TRUE(test::page_shows(shell_->gtk_window("popover"), "JSON.stringify(window.__seen)", R"(["toggle-pause"])"));
}

TEST_F(GtkTrayAppTest, ContextMenuOpensTheMenuWithTheDividerGreyedOut) {
  ASSERT_EQ(answer(watcher_->context_menu(item_, 200, 150)), true);
  std::optional<ShownMenu> menu;
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()).has_value(); }));
  EXPECT_EQ(menu->labels, kLabels);
  EXPECT_EQ(menu->enabled, kEnabled);
  ASSERT_TRUE(shell_->hide("main"));
  gtk_menu_item_activate(GTK_MENU_ITEM(menu->items[0]));
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->visible; }));
}

// No watcher on the bus: a GtkStatusIcon, played here by emitting its own signals.
TEST(GtkStatusIconTray, WithoutWatcherTheStatusIconTakesLeftReleasesAndOpensTheMenu) {
  testing::TempHome home;
  testing::SessionBus bus(home.root());
  ASSERT_FALSE(bus.address().empty()) << bus.failure();
  testing::LogCapture logs;
  std::vector<TrayClick> clicks;
  std::vector<std::string> chosen;
  TrayConfig config{"Tarnwick",
                    {{"show", kLabels[0]}, {"pause", kLabels[1]}, {"sep", kLabels[2], false}, {"quit", kLabels[3]}},
                    [&](const std::string& id) { chosen.push_back(id); },
                    [&](const TrayClick& click) { clicks.push_back(click); },
                    {}};
  auto built = build_tray(std::move(config));
  ASSERT_TRUE(built) << built.error();
  StatusIcon* status = (*built)->status_icon();
  ASSERT_NE(status, nullptr);
  // The message tells the two fallbacks of build_tray apart: here the bus is there and only the
  // watcher is missing.
  EXPECT_EQ(logs.messages(core::log::Level::Info, "velmora::tray"),
            std::vector<std::string>{"No StatusNotifierWatcher on the session bus, using GtkStatusIcon"});

  // Two releases, right then left, may leave only one click: the right button's must not count as
  // one.
  for (const guint button : {3u, 1u}) {
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = button;
    release->button.x_root = 500;
    release->button.y_root = 3;
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own to
    // the shared root window.
    release->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
    gboolean handled = FALSE;
    g_signal_emit_by_name(status->icon(), "button-release-event", release, &handled);
    gdk_event_free(release);
  }
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].pointer, (Position{500, 3}));
  EXPECT_TRUE(clicks[0].icon_logical);

  g_signal_emit_by_name(status->icon(), "popup-menu", 3u, GDK_CURRENT_TIME);
  std::optional<ShownMenu> menu;
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()).has_value(); }));
  EXPECT_EQ(menu->labels, kLabels);
  EXPECT_EQ(menu->enabled, kEnabled);
  // Activation emits its signal synchronously, so `chosen` can be read without turning the main
  // loop.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu->items[3]));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace tarnwick::gui::gtk
