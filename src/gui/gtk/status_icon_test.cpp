// The tray's fallback on a private X server: without a StatusNotifierWatcher on the session bus
// the tray is a GtkStatusIcon, which takes left-button releases as clicks and opens the menu.
#include "gui/gtk/status_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gtk/test_support.h"
#include "gui/gtk/tray.h"
#include "testing/log_capture.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"

namespace tarnwick::gui::gtk {
namespace {

using test::pump_until;
using test::shown_menu;
using test::ShownMenu;

const std::vector<std::string> kLabels{"显示主窗口", "暂停空闲检测", "---", "退出"};
const std::vector<bool> kEnabled{true, true, false, true};
// The divider is GTK's separator line, with no label.
const std::vector<std::string> kShownLabels{kLabels[0], kLabels[1], "", kLabels[3]};
const std::vector<bool> kSeparators{false, false, true, false};

// No watcher on the bus: a GtkStatusIcon, played here by emitting its own signals.
TEST(GtkStatusIconTray, WithoutWatcherTheStatusIconTakesLeftReleasesAndOpensTheMenu) {
  testing::TempHome home;
  testing::SessionBus bus(home.root());
  ASSERT_FALSE(bus.address().empty()) << bus.failure();
  testing::LogCapture logs;
  std::vector<TrayClick> clicks;
  std::vector<std::string> chosen;
  TrayConfig config{"Tarnwick",
                    {{"show", kLabels[0]},
                     {"pause", kLabels[1]},
                     {.id = "sep", .text = kLabels[2], .enabled = false, .separator = true},
                     {"quit", kLabels[3]}},
                    [&](const std::string& id) { chosen.push_back(id); },
                    [&](const TrayClick& click) { clicks.push_back(click); },
                    {}};
  auto built = build_tray(std::move(config));
  ASSERT_TRUE(built) << built.error();
  StatusIcon* status = (*built)->status_icon();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(logs.messages(core::log::Level::Info, "velmora::tray"),
            std::vector<std::string>{"No StatusNotifierWatcher on the session bus, using GtkStatusIcon"});

  for (const guint button : {3u, 1u}) test::release_on(status->icon(), button, 500, 3);
  ASSERT_EQ(clicks.size(), 1u);
  // In physical pixels, which here at scale 1 are GDK's own units.
  EXPECT_EQ(clicks[0].pointer, (Position{500, 3}));
  GdkRectangle area{};
  ASSERT_TRUE(gtk_status_icon_get_geometry(status->icon(), nullptr, &area, nullptr));
  EXPECT_EQ(clicks[0].icon_position, (Position{static_cast<double>(area.x), static_cast<double>(area.y)}));
  EXPECT_EQ(clicks[0].icon_size, (Size{static_cast<double>(area.width), static_cast<double>(area.height)}));
  EXPECT_FALSE(clicks[0].icon_logical);

  g_signal_emit_by_name(status->icon(), "popup-menu", 3u, GDK_CURRENT_TIME);
  std::optional<ShownMenu> menu;
  ASSERT_TRUE(pump_until([&] { return (menu = shown_menu()).has_value(); }));
  EXPECT_EQ(menu->labels, kShownLabels);
  EXPECT_EQ(menu->enabled, kEnabled);
  EXPECT_EQ(menu->separators, kSeparators);
  gtk_menu_item_activate(GTK_MENU_ITEM(menu->items[3]));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace tarnwick::gui::gtk
