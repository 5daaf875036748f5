#include "gui/gtk/status_icon.h"

#include "gui/gtk/pixbuf.h"
#include "gui/gtk/screen_scale.h"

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
  gtk_status_icon_set_title(icon_.get(), config_.title.c_str());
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
  // GDK's coordinates are logical; the click goes out in physical pixels, the pointer and the
  // icon each by the scale of the monitor it falls on.
  const double pointer_scale = scale_at(static_cast<int>(event->x_root), static_cast<int>(event->y_root));
  const double icon_scale = scale_at(area.x + area.width / 2, area.y + area.height / 2);
  const TrayClick click{{event->x_root * pointer_scale, event->y_root * pointer_scale},
                        {area.x * icon_scale, area.y * icon_scale},
                        {area.width * icon_scale, area.height * icon_scale},
                        false};
  tray->config_.on_click(click);
  return TRUE;
}

void StatusIcon::menu_requested(GtkStatusIcon*, guint, guint, gpointer self) {
  static_cast<StatusIcon*>(self)->menu_.popup_at_pointer();
}

}  // namespace tarnwick::gui::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
