// One instance per session on the test process's private session bus: the first claim owns the
// id and hears the Activate of a later start; a holder of the id that does not answer fails
// the claim instead of letting a second instance start.
#include "gui/gtk/instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gtk/bus_name.h"
#include "gui/gtk/test_support.h"

namespace tarnwick::gui::gtk {
namespace {

using test::pump_until;

constexpr const char* kId = "com.velmora.instancetest";

// A connection of its own to the test process's bus, as another process would have.
Ref<GDBusConnection> other_connection() {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  return Ref<GDBusConnection>::adopt(connection);
}

TEST(AppInstanceTest, ObjectPathsAreDerivedFromTheIdAsGApplicationDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"com.velmora.macos", "/com/velmora/macos"},
                                                                  {"org.example.my-app", "/org/example/my_app"}};
  for (const auto& [id, path] : cases) EXPECT_EQ(app_object_path(id), path) << id;
}

TEST(AppInstanceTest, TheFirstClaimOwnsTheIdAndHearsALaterStartsActivate) {
  std::atomic<int> activations{0};
  auto claimed = AppInstance::claim(kId, [&] { ++activations; });
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_NE(*claimed, nullptr);

  // The later start, from a connection of its own; its call waits while this thread answers.
  std::atomic<bool> answered{false};
  std::thread later([&] {
    Ref<GDBusConnection> connection = other_connection();
    if (!connection) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), kId, "/com/velmora/instancetest", "org.freedesktop.Application", "Activate",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    answered = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  });
  EXPECT_TRUE(pump_until([&] { return activations == 1; }));
  later.join();
  EXPECT_TRUE(answered);

  // Given up when it goes, so that the next start owns the id, though the process's connection
  // stays open (the tray holds it too). Asked on that connection, so after the release: the next
  // claim alone would not tell, as that connection would own the id still.
  const auto shared = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(shared);
  claimed->reset();
  EXPECT_EQ(name_owner(shared.get(), kId), "");
  auto next = AppInstance::claim(kId, [] {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
}

TEST(AppInstanceTest, AHolderOfTheIdThatDoesNotAnswerFailsTheClaim) {
  Ref<GDBusConnection> holder = other_connection();
  ASSERT_TRUE(holder);
  const auto owned = request_name(holder.get(), "com.velmora.silent");
  ASSERT_TRUE(owned && *owned == NameRequest::Owned);

  auto claimed = AppInstance::claim("com.velmora.silent", [] {});
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("another instance holds com.velmora.silent on the session bus but does not answer"),
            std::string::npos)
      << claimed.error();
}

}  // namespace
}  // namespace tarnwick::gui::gtk
