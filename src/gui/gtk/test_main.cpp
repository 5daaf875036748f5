// The GTK tests' entry: every test process gets a private X server and a temporary home, so no
// test reaches the user's display, session bus or files. Built with TARNWICK_GTK_TEST_TWO_OUTPUTS,
// the server is Xorg with two outputs; where it cannot start, the tests skip (display_failure).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "gui/gtk/test_support.h"
#include "testing/display.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"

// Read by the address sanitizer, in its builds only. GTK, GLib and WebKit are built without frame
// pointers, so the quick unwinder stops at their first frame: a leak through them then shows no
// caller, neither ours nor the library's own that the suppressions name. The full unwinder makes
// these tests take about twice as long.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "fast_unwind_on_malloc=0";
}

namespace {
std::string failure;
}

const std::string& tarnwick::gui::gtk::test::display_failure() { return failure; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  tarnwick::testing::TempHome home;
#ifdef TARNWICK_GTK_TEST_TWO_OUTPUTS
  auto started = tarnwick::testing::Display::start_two_outputs();
  if (!started) {
    failure = started.error();
    return RUN_ALL_TESTS();
  }
  std::optional<tarnwick::testing::Display> display(std::move(*started));
#else
  auto display = tarnwick::testing::Display::start();
  if (!display) return 1;
#endif
  home.set("DISPLAY", display->name());
  home.unset("WAYLAND_DISPLAY");
  // A bus of its own: without one, GLib would launch an unmanaged daemon that outlives the test.
  tarnwick::testing::SessionBus bus(home.root());
  if (bus.address().empty()) {
    std::fprintf(stderr, "no private session bus: %s\n", bus.failure().c_str());
    return 1;
  }
  // No accessibility bus, and WebKit's software drawing: Xvfb has no GPU behind it.
  home.set("NO_AT_BRIDGE", "1");
  home.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "GTK cannot open the private display %s\n", display->name().c_str());
    return 1;
  }
  const int failed = RUN_ALL_TESTS();
  // The bus goes before the process: the process's shared connection to it, if a test made one
  // (a file chooser does), must not end the process then, as GLib's default would.
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_object_unref(session);
  }
  return failed;
}
