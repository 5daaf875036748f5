// The tray on a screen at scale 2 (this process runs with GDK_SCALE=2): hosts and GDK give
// points in logical units, half the screen's pixels, and the clicks reach the application in
// physical pixels; a host's ContextMenu opens the menu at the point it names.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gtk/status_icon.h"
#include "gui/gtk/test_support.h"
#include "gui/gtk/tray.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"

namespace tarnwick::gui::gtk {
namespace {

using test::answer;
using test::pump_until;

TrayConfig recording(std::vector<TrayClick>& clicks) {
  TrayConfig tray;
  tray.tooltip = "Tarnwick";
  tray.menu = {{"show", "显示主窗口", true}, {"quit", "退出", true}};
  tray.on_click = [&clicks](const TrayClick& click) { clicks.push_back(click); };
  return tray;
}

// A private session bus for one test; this process's connection to it must outlive it without
// ending the process.
class ScaledTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)), 2)
        << "GDK_SCALE=2 is not in effect";
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  }

  // A tray item registered with a watcher of the test's own.
  void start_item() {
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    auto built = build_tray(recording(clicks_));
    ASSERT_TRUE(built) << built.error();
    tray_ = std::move(*built);
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
    item_ = watcher_->items().front();
  }

  testing::TempHome home_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  std::vector<TrayClick> clicks_;
  std::unique_ptr<Tray> tray_;
  std::string item_;
};

TEST_F(ScaledTrayTest, ActivateInLogicalUnitsIsAClickInPhysicalPixels) {
  start_item();
  ASSERT_EQ(answer(watcher_->activate(item_, 600, 5)), true);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].pointer, (Position{1200, 10}));
  // The 24-point square around the click, 48 pixels at scale 2.
  EXPECT_EQ(clicks_[0].icon_position, (Position{1176, -14}));
  EXPECT_EQ(clicks_[0].icon_size, (Size{48, 48}));
  EXPECT_FALSE(clicks_[0].icon_logical);
}

TEST_F(ScaledTrayTest, ContextMenuOpensTheMenuAtTheLogicalPointTheHostNames) {
  start_item();
  ASSERT_EQ(answer(watcher_->context_menu(item_, 200, 150)), true);
  std::optional<test::ShownMenu> menu;
  ASSERT_TRUE(pump_until([&] { return (menu = test::shown_menu()).has_value(); }));
  GtkWidget* toplevel = gtk_widget_get_toplevel(gtk_widget_get_parent(menu->items.front()));
  int x = 0;
  int y = 0;
  ASSERT_TRUE(pump_until([&] {
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
    return x == 200 && y == 150;
  })) << "the menu is at ("
      << x << ", " << y << ") in logical units";
  gtk_menu_shell_cancel(GTK_MENU_SHELL(gtk_widget_get_parent(menu->items.front())));
}

// Without a watcher the status icon stands in; GDK gives its release in logical units.
TEST_F(ScaledTrayTest, AStatusIconReleaseIsAClickInPhysicalPixels) {
  auto built = build_tray(recording(clicks_));
  ASSERT_TRUE(built) << built.error();
  StatusIcon* status = (*built)->status_icon();
  ASSERT_NE(status, nullptr);
  test::release_on(status->icon(), GDK_BUTTON_PRIMARY, 300, 3);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].pointer, (Position{600, 6}));
  // The icon's rectangle as GTK gives it (in logical units; unembedded, a point at the origin),
  // doubled.
  GdkRectangle area{};
  ASSERT_TRUE(gtk_status_icon_get_geometry(status->icon(), nullptr, &area, nullptr));
  EXPECT_EQ(clicks_[0].icon_position, (Position{area.x * 2.0, area.y * 2.0}));
  EXPECT_EQ(clicks_[0].icon_size, (Size{area.width * 2.0, area.height * 2.0}));
  EXPECT_FALSE(clicks_[0].icon_logical);
}

}  // namespace
}  // namespace tarnwick::gui::gtk
