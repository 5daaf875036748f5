#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/gtk/test_support.h"
#include "gui/gtk/tray.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"

namespace tarnwick::gui::gtk::test {

// For the tray's tests: a private session bus for one test, and a tray item on it registered
// with a watcher of the test's own.
class TrayItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    // This process's connection to the bus must outlive the bus without ending the process.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  }

  // Starts the watcher and the tray; the item registers from the main loop.
  void start_item(TrayConfig config) {
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    auto built = build_tray(std::move(config));
    ASSERT_TRUE(built) << built.error();
    tray_ = std::move(*built);
    ASSERT_TRUE(pump_until([&] { return !watcher_->items().empty(); }));
    item_ = watcher_->items().front();
  }

  testing::TempHome home_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  // What the tray's handlers saw; before the tray, which holds them, so that they outlive it.
  std::vector<std::string> chosen_;
  std::vector<TrayClick> clicks_;
  std::unique_ptr<Tray> tray_;
  std::string item_;
};

}  // namespace tarnwick::gui::gtk::test
