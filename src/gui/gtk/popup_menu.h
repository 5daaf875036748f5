#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/gtk/object.h"
#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// The tray's menu as a GTK menu, for the hosts that ask the item to show its own menu and for
// the status icon's right click. Disabled items are greyed out and never reach `on_menu`; a
// separator is GTK's divider line.
class PopupMenu {
 public:
  PopupMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_menu);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Opens the menu with its top-left corner at a point of the screen, in GDK's logical units
  // (as a host's ContextMenu gives it).
  void popup_at(int x, int y);
  // Opens the menu under the pointer of the event being handled (a button press), or under the
  // pointer when no event is being handled.
  void popup_at_pointer();
  // Sets the check mark of a checkable item without choosing it.
  void set_checked(const std::string& id, bool checked);

 private:
  struct Entry {
    std::string id;
    PopupMenu* menu;
    GtkWidget* widget;  // owned by the menu
  };
  static void activated(GtkMenuItem* item, gpointer data);

  Ref<GtkWidget> menu_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::function<void(const std::string&)> on_menu_;
};

}  // namespace tarnwick::gui::gtk
