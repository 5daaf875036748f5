#include "gui/gtk/popup_menu.h"

namespace tarnwick::gui::gtk {

PopupMenu::PopupMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_menu)
    : menu_(Ref<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())))), on_menu_(std::move(on_menu)) {
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = item.separator   ? gtk_separator_menu_item_new()
                        : item.checkable ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                         : gtk_menu_item_new_with_label(item.text.c_str());
    if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.enabled && !item.separator) {
      entries_.push_back(std::make_unique<Entry>(Entry{item.id, this, widget}));
      g_signal_connect(widget, "activate", G_CALLBACK(activated), entries_.back().get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
  }
  gtk_widget_show_all(menu_.get());
}

PopupMenu::~PopupMenu() { gtk_widget_destroy(menu_.get()); }

void PopupMenu::activated(GtkMenuItem*, gpointer data) {
  const auto* entry = static_cast<const Entry*>(data);
  if (entry->menu->on_menu_) entry->menu->on_menu_(entry->id);
}

void PopupMenu::set_checked(const std::string& id, bool checked) {
  for (const auto& entry : entries_) {
    if (entry->id != id || !GTK_IS_CHECK_MENU_ITEM(entry->widget)) continue;
    // Setting the mark activates the item; that is no choice of the user's.
    g_signal_handlers_block_by_func(entry->widget, reinterpret_cast<gpointer>(activated), entry.get());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->widget), checked);
    g_signal_handlers_unblock_by_func(entry->widget, reinterpret_cast<gpointer>(activated), entry.get());
  }
}

void PopupMenu::popup_at_pointer() {
  GdkEvent* event = gtk_get_current_event();
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), event);
    gdk_event_free(event);
    return;
  }
  // Without the event that asked for the menu GTK has no place for it and shows nothing; the
  // pointer's position serves instead.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  popup_at(x, y);
}

void PopupMenu::popup_at(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const GdkRectangle point{x, y, 1, 1};
  // A host's ContextMenu call comes over the bus, with no event of GTK's behind it; a press of
  // the pointer at that point stands in, as GTK warns about a menu opened without one.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x_root = x;
  trigger->button.y_root = y;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root))) {
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

}  // namespace tarnwick::gui::gtk
