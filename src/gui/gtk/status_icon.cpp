#include "gui/gtk/status_icon.h"

#include "gui/gtk/pixbuf.h"

// GtkStatusIcon is deprecated in GTK 3, yet it is the one way to reach an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tarnwick::gui::gtk {

namespace {

GtkStatusIcon* icon_from(const TrayIcon& icon) {
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  if (pixbuf == nullptr) return gtk_status_icon_new();
  GtkStatusIcon* status = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return status;
}

}  // namespace

StatusIcon::StatusIcon(TrayConfig config)
    : config_(std::move(config)),
      menu_(config_.menu, config_.on_menu),
      icon_(Ref<GtkStatusIcon>::adopt(icon_from(config_.icon))) {
  gtk_status_icon_set_tooltip_text(icon_.get(), config_.tooltip.c_str());
  g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(released), this);
  g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(menu_requested), this);
  gtk_status_icon_set_visible(icon_.get(), TRUE);
}

StatusIcon::~StatusIcon() { g_signal_handlers_disconnect_by_data(icon_.get(), this); }

gboolean StatusIcon::released(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
  const auto* tray = static_cast<const StatusIcon*>(self);
  if (event->button != GDK_BUTTON_PRIMARY || !tray->config_.on_click) return FALSE;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr) == FALSE) {
    area = {static_cast<int>(event->x_root), static_cast<int>(event->y_root), 0, 0};
  }
  // GDK's coordinates are logical; the pointer goes out in physical pixels, the icon's
  // rectangle as GDK gives it, to be scaled with its monitor's factor.
  const int scale = event->window != nullptr ? gdk_window_get_scale_factor(event->window) : 1;
  const TrayClick click{{event->x_root * scale, event->y_root * scale},
                        {static_cast<double>(area.x), static_cast<double>(area.y)},
                        {static_cast<double>(area.width), static_cast<double>(area.height)},
                        true};
  tray->config_.on_click(click);
  return TRUE;
}

void StatusIcon::menu_requested(GtkStatusIcon*, guint, guint, gpointer self) {
  static_cast<StatusIcon*>(self)->menu_.popup_at_pointer();
}

}  // namespace tarnwick::gui::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
