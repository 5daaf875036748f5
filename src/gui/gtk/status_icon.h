#pragma once

#include <gtk/gtk.h>

#include "gui/gtk/object.h"
#include "gui/gtk/popup_menu.h"
#include "gui/gtk/tray.h"

namespace tarnwick::gui::gtk {

// The tray icon on desktops without a StatusNotifierWatcher: an XEmbed icon (GtkStatusIcon)
// whose left-button release is the click, with the icon's geometry (both in physical pixels),
// and whose right click opens the menu.
class StatusIcon : public Tray {
 public:
  explicit StatusIcon(TrayConfig config);
  ~StatusIcon() override;

  void set_checked(const std::string& id, bool checked) override { menu_.set_checked(id, checked); }
  StatusIcon* status_icon() override { return this; }

  // The icon itself, for tests that play the tray host.
  GtkStatusIcon* icon() const { return icon_.get(); }

 private:
  static gboolean released(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void menu_requested(GtkStatusIcon* icon, guint button, guint time, gpointer self);

  TrayConfig config_;
  PopupMenu menu_;
  Ref<GtkStatusIcon> icon_;
};

}  // namespace tarnwick::gui::gtk
