#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// For tests: the panel's side of the tray. A StatusNotifierWatcher on the bus at `address` that
// records the items registering with it, and a host that calls them: Activate, ContextMenu,
// their properties, and their exported menu (com.canonical.dbusmenu). It runs its own
// connection on a thread of its own, so the item may live in the test's own process; the calls
// answer through futures, which such a test waits for while it runs the item's main loop.
namespace tarnwick::testing {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::string toggle_type;  // "checkmark" for a check item, else empty
  int toggle_state = -1;    // 1 checked, 0 not, -1 not given
  std::string type;         // "separator" for a divider line, else empty (a standard item)
};

class SniWatcher {
 public:
  // Nothing when the connection fails or the watcher's name is taken (the reason on stderr).
  static std::unique_ptr<SniWatcher> start(const std::string& address);
  ~SniWatcher();
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  // The services registered so far, in order (a repeated registration is listed once).
  std::vector<std::string> items() const;
  // Waits up to `patience` (scaled for this machine) until some service registered; the first one.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds patience) const;

  // True once the item answered the call; false on an error reply.
  std::future<bool> activate(const std::string& item, int x, int y);
  std::future<bool> context_menu(const std::string& item, int x, int y);
  // A property of org.kde.StatusNotifierItem; null on an error reply.
  std::future<Variant> property(const std::string& item, const std::string& name);
  // The top level of the item's menu at `menu_path`, as a host reads it.
  std::future<std::vector<MenuEntry>> menu(const std::string& item, const std::string& menu_path);
  // Clicks one menu entry, as a host does.
  std::future<bool> click(const std::string& item, const std::string& menu_path, int id);

 private:
  SniWatcher() = default;
  void run(std::promise<bool> ready, const std::string& address);
  void call(const std::string& item, const std::string& path, const std::string& interface, const std::string& method,
            GVariant* parameters, std::function<void(GVariant*)> answer);
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> items_;
};

}  // namespace tarnwick::testing
