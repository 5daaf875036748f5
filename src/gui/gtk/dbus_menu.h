#pragma once

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/gtk/object.h"
#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// The tray's menu exported on the session bus (com.canonical.dbusmenu), which status-notifier
// hosts draw themselves. Disabled items are shown greyed out and never reach `on_menu`; a
// separator is exported as one (type "separator").
class DbusMenu {
 public:
  // The object path the menu is exported at.
  static constexpr const char* kPath = "/MenuBar";

  DbusMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_menu);
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Sets the check mark of a checkable item.
  void set_checked(const std::string& id, bool checked);

 private:
  struct Entry {
    std::string id;
    DbusMenu* menu;
    DbusmenuMenuitem* item;  // held by the root
  };
  static void activated(DbusmenuMenuitem* item, guint timestamp, gpointer data);

  Ref<DbusmenuServer> server_;
  Ref<DbusmenuMenuitem> root_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::function<void(const std::string&)> on_menu_;
};

}  // namespace tarnwick::gui::gtk
