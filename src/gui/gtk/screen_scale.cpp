/*
 * Asks GDK for the scale of the monitor at a logical point, with 1 as the fallback.
 */
#include "gui/gtk/screen_scale.h"

#include <gdk/gdk.h>

namespace tarnwick::gui::gtk {

int scale_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
}

}  // namespace tarnwick::gui::gtk
