#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/gtk/dbus_menu.h"
#include "gui/gtk/object.h"
#include "gui/gtk/popup_menu.h"
#include "gui/gtk/tray.h"

namespace tarnwick::gui::gtk {

// The tray icon as a StatusNotifierItem: exported on the session bus under a name of its own
// and registered with the org.kde.StatusNotifierWatcher once the main loop runs, again
// whenever a new watcher appears (a panel that restarts); a refusal is logged. `Activate(x, y)` is the left click,
// `ContextMenu(x, y)` opens the menu at that point; hosts that draw the menu themselves read it from `DbusMenu`.
class SniItem : public Tray {
 public:
  // Whether a StatusNotifierWatcher owns its name on `bus`.
  static bool watcher_present(GDBusConnection* bus);

  // `on_watcher` hears whether a watcher is on the bus: once the main loop runs, then at each change.
  static core::TextResult<std::unique_ptr<SniItem>> start(GDBusConnection* bus, TrayConfig config,
                                                          std::function<void(bool present)> on_watcher = {});
  ~SniItem() override;

  void set_checked(const std::string& id, bool checked) override;

 private:
  SniItem(GDBusConnection* bus, TrayConfig config, std::function<void(bool present)> on_watcher);
  core::TextResult<void> publish();
  void register_when_menu_ready(int attempts_left);
  void register_item();
  GVariant* property(const gchar* name) const;
  void method(const gchar* name, GVariant* parameters, GDBusMethodInvocation* invocation);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self);
  struct MenuAttempt {
    SniItem* item;
    int left;
  };
  static void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer self);

  Ref<GDBusConnection> bus_;
  TrayConfig config_;
  std::function<void(bool present)> on_watcher_;
  std::string name_;
  struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  std::unique_ptr<GVariant, VariantUnref> pixmap_;  // a(iiay), built once from the icon at several sizes
  Ref<GCancellable> cancellable_;                   // cancels the calls still under way when the item goes
  guint object_id_ = 0;
  guint watch_id_ = 0;
  guint retry_id_ = 0;
  std::string watcher_owner_;  // the unique name of the watcher the item is registered with
  DbusMenu dbus_menu_;
  std::unique_ptr<PopupMenu> popup_;  // made on the first ContextMenu
};

}  // namespace tarnwick::gui::gtk
