#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_read.h"
#include "gui/gtk/scheme.h"

// For the GTK tests: the main loop turned by hand while waiting, scripts run in a window's page
// as its own code would run them, and the menu on the screen.
namespace tarnwick::gui::gtk::test {

// Why the test process has no display of the kind it was built for, so that its tests skip;
// empty when it has one.
const std::string& display_failure();

// The tests' own small pages (testdata/pages), resolved as the embedded front end is, so that
// the shell is tested apart from the application's front end.
inline PageSource test_pages() {
  return [](std::string_view path) {
    return assets::resolve(path, [](std::string_view key) -> std::optional<std::string> {
      std::string bytes;
      const std::string file = std::string(TARNWICK_GTK_TEST_PAGES) + std::string(key);
      if (!core::read_file_into(file.c_str(), bytes)) return std::nullopt;
      return bytes;
    });
  };
}

// Turns the default main loop until `done` holds or `patience` passes; returns `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// What `future` brings, the main loop turned while it comes; nothing when it does not.
template <typename T>
std::optional<T> answer(std::future<T> future) {
  if (!pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    return std::nullopt;
  }
  return future.get();
}

inline WebKitWebView* view_of(GtkWindow* window) {
  return window != nullptr ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// Evaluates `script` in the window's page and returns its value as text; nothing on a failure.
inline std::optional<std::string> evaluate(GtkWindow* window, const std::string& script) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
  } outcome;
  webkit_web_view_evaluate_javascript(
      view_of(window), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; });
  return outcome.text;
}

// Waits until `script` evaluates to `expected` in the window's page.
inline bool page_shows(GtkWindow* window, const std::string& script, const std::string& expected) {
  std::optional<std::string> last;
  return pump_until([&] {
    last = evaluate(window, script);
    return last == expected;
  });
}

// A release of `button` at a point of the screen (GDK's logical units), as the tray host's X
// server would deliver it to the status icon.
inline void release_on(GtkStatusIcon* icon, guint button, double x, double y) {
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.button = button;
  release->button.x_root = x;
  release->button.y_root = y;
  release->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  gboolean handled = FALSE;
  g_signal_emit_by_name(icon, "button-release-event", release, &handled);
  gdk_event_free(release);
}

// The menu GTK shows at the moment, with its items' labels (empty for a separator), whether
// each may be chosen and whether it is a separator.
struct ShownMenu {
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  std::vector<bool> separators;
  std::vector<GtkWidget*> items;
};

inline std::optional<ShownMenu> shown_menu() {
  GList* windows = gtk_window_list_toplevels();
  std::optional<ShownMenu> found;
  for (GList* w = windows; w != nullptr && !found; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(w->data)) || child == nullptr || !GTK_IS_MENU(child)) continue;
    found.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      found->labels.emplace_back(label != nullptr ? label : "");
      found->enabled.push_back(gtk_widget_get_sensitive(GTK_WIDGET(i->data)));
      found->separators.push_back(GTK_IS_SEPARATOR_MENU_ITEM(i->data));
      found->items.push_back(GTK_WIDGET(i->data));
    }
    g_list_free(items);
  }
  g_list_free(windows);
  return found;
}

}  // namespace tarnwick::gui::gtk::test
