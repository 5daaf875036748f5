#include "gui/gtk/tray.h"

#include <gio/gio.h>

#include "core/base/log.h"
#include "gui/gtk/sni_item.h"
#include "gui/gtk/status_icon.h"

namespace tarnwick::gui::gtk {

ShellResult<std::unique_ptr<Tray>> build_tray(TrayConfig config) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    core::log::info("velmora::tray", std::string("No session bus (") + error->message + "), using GtkStatusIcon");
    g_error_free(error);
  } else {
    const Ref<GDBusConnection> session = Ref<GDBusConnection>::adopt(bus);
    if (SniItem::watcher_present(session.get())) {
      auto item = SniItem::start(session.get(), std::move(config));
      if (!item) return core::fail("cannot show the tray icon: " + item.error());
      return std::unique_ptr<Tray>(std::move(*item));
    }
    core::log::info("velmora::tray", "No StatusNotifierWatcher on the session bus, using GtkStatusIcon");
  }
  return std::unique_ptr<Tray>(std::make_unique<StatusIcon>(std::move(config)));
}

}  // namespace tarnwick::gui::gtk
