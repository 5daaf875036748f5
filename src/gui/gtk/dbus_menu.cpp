#include "gui/gtk/dbus_menu.h"

#include <libdbusmenu-glib/menuitem.h>

namespace tarnwick::gui::gtk {

DbusMenu::DbusMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_menu)
    : server_(Ref<DbusmenuServer>::adopt(dbusmenu_server_new(kPath))),
      root_(Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new())),
      on_menu_(std::move(on_menu)) {
  for (const TrayMenuItem& item : items) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    if (item.enabled) {
      entries_.push_back(std::make_unique<Entry>(Entry{item.id, this}));
      g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(activated), entries_.back().get());
    }
    dbusmenu_menuitem_child_append(root_.get(), child);
    g_object_unref(child);  // the root holds it now
  }
  dbusmenu_server_set_root(server_.get(), root_.get());
}

void DbusMenu::activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* entry = static_cast<const Entry*>(data);
  if (entry->menu->on_menu_) entry->menu->on_menu_(entry->id);
}

}  // namespace tarnwick::gui::gtk
