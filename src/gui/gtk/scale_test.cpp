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
#include "gui/gtk/tray_test.h"

// GtkStatusIcon is deprecated in GTK 3, yet it is the tray's fallback under test here.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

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

class ScaledTrayTest : public test::TrayItemTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)), 2)
        << "GDK_SCALE=2 is not in effect";
    TrayItemTest::SetUp();
  }
};

TEST_F(ScaledTrayTest, ActivateInLogicalUnitsIsAClickInPhysicalPixels) {
  start_item(recording(clicks_));
  ASSERT_EQ(answer(watcher_->activate(item_, 600, 5)), true);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].pointer, (Position{1200, 10}));
  // The 24-point square around the click, 48 pixels at scale 2.
  EXPECT_EQ(clicks_[0].icon_position, (Position{1176, -14}));
  EXPECT_EQ(clicks_[0].icon_size, (Size{48, 48}));
  EXPECT_FALSE(clicks_[0].icon_logical);
}

TEST_F(ScaledTrayTest, ContextMenuOpensTheMenuAtTheLogicalPointTheHostNames) {
  start_item(recording(clicks_));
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

G_GNUC_END_IGNORE_DEPRECATIONS
