#include "gui/gtk/struts.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::gui::gtk {

namespace {

struct Box {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

Box box_of(Position position, Size size) {
  const std::int64_t left = std::llround(position.x);
  const std::int64_t top = std::llround(position.y);
  return {left, top, left + std::llround(size.width), top + std::llround(size.height)};
}

// Whether `band` covers part of `bounds` and ends inside it: a band that spans the whole monitor
// (the strut of a panel at an inner edge, measured from the far side of the screen) would leave
// it nothing, so it is no band of this monitor.
bool applies(const ReservedBand& band, const Box& bounds) {
  const Box area{band.x, band.y, band.x + band.width, band.y + band.height};
  const bool across = area.left < bounds.right && bounds.left < area.right;
  const bool along = area.top < bounds.bottom && bounds.top < area.bottom;
  if (!across || !along) return false;
  switch (band.edge) {
    case ScreenEdge::Left:
      return area.right < bounds.right;
    case ScreenEdge::Right:
      return area.left > bounds.left;
    case ScreenEdge::Top:
      return area.bottom < bounds.bottom;
    case ScreenEdge::Bottom:
      break;
  }
  return area.top > bounds.top;
}

// The values of a 32-bit property of `type`; empty when it is missing or of another kind.
std::vector<long> cardinals(::Display* x, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, property, 0, G_MAXLONG, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return {};
  }
  std::vector<long> values;
  if (actual == type && format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  XFree(data);
  return values;
}

bool viewable(::Display* x, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

std::vector<ReservedBand> reserved_bands(const std::vector<long>& strut, std::int64_t width, std::int64_t height) {
  if (strut.size() != 12 && strut.size() != 4) return {};
  const bool partial = strut.size() == 12;
  // The first and last pixel an edge covers: the whole edge without a partial strut.
  const auto span = [&](std::size_t first, std::int64_t length) {
    return partial ? std::pair<std::int64_t, std::int64_t>{strut[first], strut[first + 1]}
                   : std::pair<std::int64_t, std::int64_t>{0, length - 1};
  };
  std::vector<ReservedBand> bands;
  const auto add = [&](ScreenEdge edge, std::int64_t thickness, std::pair<std::int64_t, std::int64_t> covered) {
    const auto [first, last] = covered;
    if (thickness <= 0 || last < first) return;
    const std::int64_t length = last - first + 1;
    switch (edge) {
      case ScreenEdge::Left:
        bands.push_back({edge, 0, first, thickness, length});
        break;
      case ScreenEdge::Right:
        bands.push_back({edge, width - thickness, first, thickness, length});
        break;
      case ScreenEdge::Top:
        bands.push_back({edge, first, 0, length, thickness});
        break;
      case ScreenEdge::Bottom:
        bands.push_back({edge, first, height - thickness, length, thickness});
        break;
    }
  };
  add(ScreenEdge::Left, strut[0], span(4, height));
  add(ScreenEdge::Right, strut[1], span(6, height));
  add(ScreenEdge::Top, strut[2], span(8, width));
  add(ScreenEdge::Bottom, strut[3], span(10, width));
  return bands;
}

Monitor without_reserved(Monitor monitor, const std::vector<ReservedBand>& bands) {
  const Box bounds = box_of(monitor.position, monitor.size);
  Box work = box_of(monitor.work_area_position, monitor.work_area_size);
  for (const ReservedBand& band : bands) {
    if (!applies(band, bounds)) continue;
    switch (band.edge) {
      case ScreenEdge::Left:
        work.left = std::max(work.left, band.x + band.width);
        break;
      case ScreenEdge::Right:
        work.right = std::min(work.right, band.x);
        break;
      case ScreenEdge::Top:
        work.top = std::max(work.top, band.y + band.height);
        break;
      case ScreenEdge::Bottom:
        work.bottom = std::min(work.bottom, band.y);
        break;
    }
  }
  monitor.work_area_position = {static_cast<double>(work.left), static_cast<double>(work.top)};
  monitor.work_area_size = {static_cast<double>(std::max<std::int64_t>(0, work.right - work.left)),
                            static_cast<double>(std::max<std::int64_t>(0, work.bottom - work.top))};
  return monitor;
}

std::vector<ReservedBand> panel_bands() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  // A listed window may be gone by the time it is asked about: its errors are dropped, where
  // Xlib's default handler would end the process.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes screen{};
  std::vector<ReservedBand> bands;
  if (XGetWindowAttributes(x, root, &screen) != 0) {
    const Atom partial = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT_PARTIAL");
    const Atom whole = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STRUT");
    const Atom clients = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CLIENT_LIST");
    for (const long client : cardinals(x, root, clients, XA_WINDOW)) {
      const auto window = static_cast<Window>(client);
      std::vector<long> strut = cardinals(x, window, partial, XA_CARDINAL);
      if (strut.empty()) strut = cardinals(x, window, whole, XA_CARDINAL);
      // A minimised panel, or one on another workspace, keeps nothing.
      if (strut.empty() || !viewable(x, window)) continue;
      const std::vector<ReservedBand> kept = reserved_bands(strut, screen.width, screen.height);
      bands.insert(bands.end(), kept.begin(), kept.end());
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return bands;
}

}  // namespace tarnwick::gui::gtk
