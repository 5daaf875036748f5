/*
 * Builds a flat menu once from the tray's items and serves it through a dbusmenu server. A click
 * on an enabled item comes back as a signal whose data is that item's entry, which leads to the
 * callback with the item's id. Check marks change later through the same entries.
 */
#include "gui/gtk/dbus_menu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

namespace tarnwick::gui::gtk {

namespace {

int toggle_state(bool checked) {
  return checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED;
}

}  // namespace

DbusMenu::DbusMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_menu)
    : server_(Ref<DbusmenuServer>::adopt(dbusmenu_server_new(kPath))),
      root_(Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new())),
      on_menu_(std::move(on_menu)) {
  for (const TrayMenuItem& item : items) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    if (item.separator) {
      // The host draws its own divider line: no label, no action.
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      if (item.checkable) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(child, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(item.checked));
      }
      if (item.enabled) {
        // The signal keeps a raw pointer to the entry. Each entry is allocated on its own so that
        // its address survives when the vector grows.
        entries_.push_back(std::make_unique<Entry>(Entry{item.id, this, child}));
        g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(activated), entries_.back().get());
      }
    }
    dbusmenu_menuitem_child_append(root_.get(), child);
    g_object_unref(child);  // the root holds it now
  }
  // Set last, so the server receives the tree with its children already in place.
  dbusmenu_server_set_root(server_.get(), root_.get());
}

// Searches the entries, which exist just for enabled items that are not separators. An unknown id
// changes nothing, and every entry that shares the id is updated.
void DbusMenu::set_checked(const std::string& id, bool checked) {
  for (const auto& entry : entries_) {
    // The server tells the hosts of the change (ItemsPropertiesUpdated).
    if (entry->id == id)
      dbusmenu_menuitem_property_set_int(entry->item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(checked));
  }
}

// Leaves the check mark alone: the item changes when `set_checked` is called. An empty callback
// makes the click a no-op.
void DbusMenu::activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* entry = static_cast<const Entry*>(data);
  if (entry->menu->on_menu_) entry->menu->on_menu_(entry->id);
}

}  // namespace tarnwick::gui::gtk
