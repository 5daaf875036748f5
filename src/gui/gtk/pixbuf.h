#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// The image as a pixbuf of its own (the caller's reference); null when its pixels do not
// match its size.
inline GdkPixbuf* pixbuf_of(const TrayIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace tarnwick::gui::gtk
