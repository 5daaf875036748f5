/*
 * Plays the panel's side of the bus against the tray item and checks what comes back. Each call
 * through the watcher yields a future, and `answer` turns the main loop until it is ready, because
 * the tray does its work there. Clicks and menu choices travel through the config's handlers into
 * the fixture's two vectors, which the tests then compare whole or by position. The fixture has
 * the item registered before a test body starts, so item_ can be used at once.
 */
#include "gui/gtk/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "gui/gtk/tray_test.h"
#include "testing/sni_watcher.h"

namespace tarnwick::gui::gtk {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using testing::SniWatcher;

// What `future` brings, the main loop (where the tray lives) turned while it comes.
template <typename T>
T answer(std::future<T> future) {
  EXPECT_TRUE(pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }));
  return future.get();
}

// The handlers keep references to both vectors, so these must outlive the tray built from this
// config.
TrayConfig config(std::vector<std::string>& chosen, std::vector<TrayClick>& clicks) {
  TrayConfig tray;
  tray.tooltip = "Tarnwick";
  tray.menu = {{"show", "显示主窗口", true},
               {"pause", "暂停空闲检测", true},
               {.id = "sep", .text = "---", .enabled = false, .separator = true},
               {"quit", "退出", true}};
  tray.on_menu = [&chosen](const std::string& id) { chosen.push_back(id); };
  tray.on_click = [&clicks](const TrayClick& click) { clicks.push_back(click); };
  tray.icon.width = 2;
  tray.icon.height = 1;
  // Two pixels of four bytes, all different, so that a swapped channel or pixel shows in the
  // result.
  tray.icon.rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  return tray;
}

class SniTrayTest : public test::TrayItemTest {
 protected:
  void SetUp() override {
    TrayItemTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // item would be started with no usable bus.
    if (HasFatalFailure()) return;
    start_item(config(chosen_, clicks_));
  }
};

TEST_F(SniTrayTest, ActivateIsALeftClickAtThePointer) {
  ASSERT_TRUE(answer(watcher_->activate(item_, 300, 5)));
  ASSERT_TRUE(answer(watcher_->activate(item_, 1900, 1070)));
  ASSERT_EQ(clicks_.size(), 2u);
  EXPECT_EQ(clicks_[0].pointer, (Position{300, 5}));
  // The host gives no geometry: the icon is a 24-pixel square centred on the pointer.
  EXPECT_EQ(clicks_[0].icon_position, (Position{288, -7}));
  EXPECT_EQ(clicks_[0].icon_size, (Size{24, 24}));
  EXPECT_FALSE(clicks_[0].icon_logical);
  EXPECT_EQ(clicks_[1].pointer, (Position{1900, 1070}));
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(SniTrayTest, PropertiesCarryTooltipIconAndMenu) {
  const auto tooltip = answer(watcher_->property(item_, "ToolTip"));
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // "&s" borrows the string from `tooltip`, so it is not freed and is valid only while `tooltip`
  // lives.
  g_variant_get_child(tooltip.get(), 2, "&s", &title);
  EXPECT_STREQ(title, "Tarnwick");

  // One pixmap, ARGB in network byte order.
  const auto pixmaps = answer(watcher_->property(item_, "IconPixmap"));
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands out a new reference, dropped below once the bytes, which `argb` points into, have
  // been compared.
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  gsize length = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // Alpha moves to the front of each pixel: RGBA 1, 2, 3, 4 becomes 4, 1, 2, 3.
  EXPECT_EQ(std::vector<guint8>(argb, argb + length), (std::vector<guint8>{4, 1, 2, 3, 8, 5, 6, 7}));
  g_variant_unref(bytes);

  const auto menu = answer(watcher_->property(item_, "Menu"));
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), "/MenuBar");
  const auto is_menu = answer(watcher_->property(item_, "ItemIsMenu"));
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
}

TEST_F(SniTrayTest, ExportedMenuHasTheFourItemsAndTheDividerIsASeparatorThatDoesNothing) {
  const auto entries = answer(watcher_->menu(item_, "/MenuBar"));
  ASSERT_EQ(entries.size(), 4u);
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  std::vector<std::string> types;
  for (const auto& entry : entries) {
    labels.push_back(entry.label);
    enabled.push_back(entry.enabled);
    types.push_back(entry.type);
  }
  // The host draws its own divider line for the separator, which has no label to show.
  EXPECT_EQ(labels, (std::vector<std::string>{"显示主窗口", "暂停空闲检测", "", "退出"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(types, (std::vector<std::string>{"", "", "separator", ""}));

  // Events are handled in order, so the divider's click has been seen once "quit" arrives.
  for (const auto& entry : {entries[0], entries[2], entries[1], entries[3]}) {
    (void)answer(watcher_->click(item_, "/MenuBar", entry.id));
  }
  // Had the divider acted, "sep" would stand second in the list and the comparison below would
  // fail.
  ASSERT_TRUE(pump_until([&] { return chosen_.size() >= 3; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"show", "pause", "quit"}));
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(SniTrayTest, RegistersAgainWithANewWatcher) {
  // The old watcher goes before the new one starts, so the item sees its host vanish and another
  // appear.
  watcher_.reset();
  watcher_ = SniWatcher::start(bus_.address());
  ASSERT_NE(watcher_, nullptr);
  ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
  // The same identifier as before: the existing item registered again, and just once.
  EXPECT_EQ(watcher_->items(), std::vector<std::string>{item_});
  ASSERT_TRUE(answer(watcher_->activate(item_, 10, 10)));
  EXPECT_EQ(clicks_.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::gui::gtk
