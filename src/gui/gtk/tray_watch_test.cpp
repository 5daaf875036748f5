// The tray on the GTK back end as tray hosts come and go, on a private X server and session bus:
// a watcher that starts late gets the item, the status icon stands in only while none is
// there, and the menu's check item follows its state.
#include <gtest/gtest.h>

#include "gui/gtk/status_icon.h"
#include "gui/gtk/test_support.h"
#include "gui/gtk/tray.h"
#include "testing/log_capture.h"
#include "testing/sni_watcher.h"

namespace tarnwick::gui::gtk {
namespace {

using test::answer;
using test::pump_until;
using testing::SniWatcher;

// The process's private bus, which test_main started.
std::string bus_address() { return g_getenv("DBUS_SESSION_BUS_ADDRESS"); }

TrayConfig four_items(std::vector<std::string>& chosen) {
  TrayConfig tray;
  tray.tooltip = "Tarnwick";
  tray.menu = {
      {"show", "显示主窗口"}, {"pause", "暂停空闲检测", true, true, false}, {"sep", "---", false}, {"quit", "退出"}};
  tray.on_menu = [&chosen](const std::string& id) { chosen.push_back(id); };
  tray.on_click = [](const TrayClick&) {};
  return tray;
}

// The check menu item of the menu GTK shows now, once one is shown.
GtkCheckMenuItem* shown_check_item() {
  GList* windows = gtk_window_list_toplevels();
  GtkCheckMenuItem* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(w->data)) || child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr && found == nullptr; i = i->next) {
      if (GTK_IS_CHECK_MENU_ITEM(i->data)) found = GTK_CHECK_MENU_ITEM(i->data);
    }
    g_list_free(items);
  }
  g_list_free(windows);
  return found;
}

std::optional<int> pause_mark(SniWatcher& watcher, const std::string& item) {
  const auto entries = answer(watcher.menu(item, "/MenuBar"));
  if (!entries || entries->size() != 4) return std::nullopt;
  EXPECT_EQ((*entries)[1].toggle_type, "checkmark");
  return (*entries)[1].toggle_state;
}

TEST(GtkWatchedTray, AWatcherThatStartsLateGetsTheItemAndTheStatusIconShowsOnlyWhileNoneIsThere) {
  testing::LogCapture logs;
  std::vector<std::string> chosen;
  auto built = build_tray(four_items(chosen));
  ASSERT_TRUE(built) << built.error();
  Tray& tray = **built;
  ASSERT_NE(tray.status_icon(), nullptr);

  auto watcher = SniWatcher::start(bus_address());
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(pump_until([&] { return !watcher->items().empty(); }));
  const std::string item = watcher->items().front();
  EXPECT_TRUE(pump_until([&] { return tray.status_icon() == nullptr; }));
  EXPECT_EQ(pause_mark(*watcher, item), 0);
  tray.set_checked("pause", true);
  EXPECT_EQ(pause_mark(*watcher, item), 1);

  // The panel goes away: the status icon comes back, its menu's mark as it stands.
  watcher.reset();
  ASSERT_TRUE(pump_until([&] { return tray.status_icon() != nullptr; }));
  g_signal_emit_by_name(tray.status_icon()->icon(), "popup-menu", 3u, GDK_CURRENT_TIME);
  GtkCheckMenuItem* mark = nullptr;
  ASSERT_TRUE(pump_until([&] { return (mark = shown_check_item()) != nullptr; }));
  EXPECT_TRUE(gtk_check_menu_item_get_active(mark));
  // Setting the mark is no choice of the user's.
  tray.set_checked("pause", false);
  EXPECT_FALSE(gtk_check_menu_item_get_active(mark));
  EXPECT_TRUE(chosen.empty());
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(GTK_WIDGET(mark))));

  EXPECT_EQ(logs.messages(core::log::Level::Info, "velmora::tray"),
            (std::vector<std::string>{"No StatusNotifierWatcher on the session bus, using GtkStatusIcon",
                                      "A StatusNotifierWatcher appeared, the tray icon moves to it",
                                      "No StatusNotifierWatcher on the session bus, using GtkStatusIcon"}));
}

// GTK's warnings and criticals, counted while the object lives.
class GtkWarnings {
 public:
  GtkWarnings() {
    for (const char* domain : {"Gtk", "Gdk"}) {
      ids_.emplace_back(domain, g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                                  record, &seen_));
    }
  }
  ~GtkWarnings() {
    for (const auto& [domain, id] : ids_) g_log_remove_handler(domain, id);
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer seen) {
    static_cast<std::vector<std::string>*>(seen)->emplace_back(message);
  }
  std::vector<std::pair<const char*, guint>> ids_;
  std::vector<std::string> seen_;
};

TEST(GtkWatchedTray, AHostsContextMenuCallOpensTheMenuWithoutAGtkWarning) {
  auto watcher = SniWatcher::start(bus_address());
  ASSERT_NE(watcher, nullptr);
  std::vector<std::string> chosen;
  auto built = build_tray(four_items(chosen));
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(pump_until([&] { return !watcher->items().empty(); }));
  (*built)->set_checked("pause", true);

  GtkWarnings warnings;
  ASSERT_EQ(answer(watcher->context_menu(watcher->items().front(), 300, 200)), true);
  GtkCheckMenuItem* mark = nullptr;
  ASSERT_TRUE(pump_until([&] { return (mark = shown_check_item()) != nullptr; }));
  EXPECT_TRUE(gtk_check_menu_item_get_active(mark));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(GTK_WIDGET(mark))));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(warnings.seen(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnwick::gui::gtk
