#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "gui/gtk/object.h"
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

// Copies of the image scaled down so that its larger side is each of `sides` that is smaller
// than its own, its proportions kept, in the order given; none when the image is null. Panels
// and window lists draw an icon small and take the nearest size they are given, rather than
// scaling a large one down well.
inline std::vector<Ref<GdkPixbuf>> smaller_copies(GdkPixbuf* image, std::initializer_list<int> sides) {
  std::vector<Ref<GdkPixbuf>> copies;
  if (image == nullptr) return copies;
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int larger = std::max(width, height);
  for (const int side : sides) {
    if (side >= larger) continue;
    const int w = std::max(1, width * side / larger);
    const int h = std::max(1, height * side / larger);
    copies.push_back(Ref<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(image, w, h, GDK_INTERP_HYPER)));
  }
  return copies;
}

}  // namespace tarnwick::gui::gtk
