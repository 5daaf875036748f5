#pragma once

#include <cstdint>
#include <vector>

#include "gui/shell.h"

// The bands along the screen's edges that panels keep for themselves (their _NET_WM_STRUT_PARTIAL
// or _NET_WM_STRUT), and monitors' work areas without them. GTK 3 on X11 knows the work area of
// the primary monitor only, from _NET_WORKAREA, one rectangle for the whole screen: on any other
// monitor it gives the bounds, panel included.
namespace tarnwick::gui::gtk {

enum class ScreenEdge { Left, Right, Top, Bottom };

// A band that one panel keeps along one edge of the screen, in the screen's pixels.
struct ReservedBand {
  ScreenEdge edge = ScreenEdge::Top;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const ReservedBand&, const ReservedBand&) = default;
};

// The bands of one window's property: the twelve values of _NET_WM_STRUT_PARTIAL (the thickness
// along the left, right, top and bottom edges, then the first and last pixel each covers) or the
// four of _NET_WM_STRUT (each along its whole edge), on a screen of `width` × `height`. Another
// count, an empty edge or a span that ends before it starts gives no band.
std::vector<ReservedBand> reserved_bands(const std::vector<long>& strut, std::int64_t width, std::int64_t height);

// `monitor` (physical pixels) with its work area shrunk away from every band that reaches into
// its bounds; the work area never grows.
Monitor without_reserved(Monitor monitor, const std::vector<ReservedBand>& bands);

// The bands kept by the viewable windows that the window manager lists (_NET_CLIENT_LIST) on the
// default display, in physical pixels; none off X11 or without a window manager's list.
std::vector<ReservedBand> panel_bands();

}  // namespace tarnwick::gui::gtk
