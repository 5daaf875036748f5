/*
 * Works out where the popover goes after a click on the tray icon. `select_monitor_for_tray` picks
 * the monitor, and `place_popover` converts the icon to that monitor's pixels, chooses a side of
 * it that faces the work area and clamps the result into that area. Sums are made in 64 bits and
 * narrowed by `saturate` at the end, so extreme coordinates stop at the 32-bit limits instead of
 * wrapping.
 */
#include "desktop/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnwick::desktop {

namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A negative length becomes 0 before the cast, which would otherwise turn -1 into 4294967295.
std::uint32_t to_length(double value, double scale) {
  return static_cast<std::uint32_t>(std::max(0, to_pixels(value, scale)));
}

PixelRect rect_of(gui::Position position, gui::Size size) {
  return {to_pixels(position.x), to_pixels(position.y), to_length(size.width, 1.0), to_length(size.height, 1.0)};
}

enum class Side { Below, Above, Right, Left };

Side side_for(const PixelRect& tray, const PixelRect& work) {
  const std::int64_t left = tray.x;
  const std::int64_t top = tray.y;
  const std::int64_t right = left + tray.width;
  const std::int64_t bottom = top + tray.height;
  const std::int64_t work_left = work.x;
  const std::int64_t work_top = work.y;
  const std::int64_t work_right = work_left + work.width;
  const std::int64_t work_bottom = work_top + work.height;
  // An icon wholly outside the work area decides the side at once: one spanning 0 to 24 over a
  // work area that starts at 25 gives `Below`. The vertical tests come first, so an icon beyond a
  // corner counts as above or below.
  if (bottom <= work_top) return Side::Below;
  if (top >= work_bottom) return Side::Above;
  if (right <= work_left) return Side::Right;
  if (left >= work_right) return Side::Left;
  // Inside the work area: away from the nearest edge. The strict comparisons let the edges win
  // ties in the order top, bottom, left, right.
  const std::int64_t to_top = std::llabs(top - work_top);
  const std::int64_t to_bottom = std::llabs(work_bottom - bottom);
  const std::int64_t to_left = std::llabs(left - work_left);
  const std::int64_t to_right = std::llabs(work_right - right);
  // With 10 to the top and 10 to the right the strict test fails here, and the icon falls through
  // to `Below`.
  if (to_right < std::min({to_left, to_bottom, to_top})) return Side::Left;
  if (to_left < std::min(to_bottom, to_top)) return Side::Right;
  if (to_bottom < to_top) return Side::Above;
  return Side::Below;
}

// A popover larger than the work area is pinned to its left or top edge.
std::int64_t clamp_into(std::int64_t value, std::int64_t low, std::int64_t length, std::int64_t extent) {
  // The last start at which the popover still fits: low 0, length 1440 and extent 340 give 1100,
  // so 1300 is pulled back to 1100. An extent of 1500 gives -60, below `low`, and the near edge
  // wins.
  const std::int64_t high = low + length - extent;
  if (value < low || high < low) return low;
  return std::min(value, high);
}

}  // namespace

// Halves round away from zero: 10.25 at scale 2 is 20.5 and becomes 21.
std::int32_t to_pixels(double value, double scale) { return saturate(std::llround(value * scale)); }

PixelPoint PixelRect::centre() const {
  return {saturate(std::int64_t{x} + width / 2), saturate(std::int64_t{y} + height / 2)};
}

// The right and bottom edges are excluded, so of two monitors side by side just one holds a point
// on their border: a width of 1440 from 0 covers 1439 but not 1440.
bool PixelRect::contains(PixelPoint point) const {
  return x <= point.x && point.x < std::int64_t{x} + width && y <= point.y && point.y < std::int64_t{y} + height;
}

PixelRect tray_pixels(const gui::TrayClick& click, double scale) {
  // A logical icon position of 100 at scale 2 becomes 200; one already in pixels is left unscaled.
  const double factor = click.icon_logical ? scale : 1.0;
  return {to_pixels(click.icon_position.x, factor), to_pixels(click.icon_position.y, factor),
          to_length(click.icon_size.width, factor), to_length(click.icon_size.height, factor)};
}

PixelRect monitor_bounds(const gui::Monitor& monitor) { return rect_of(monitor.position, monitor.size); }

PixelRect work_area(const gui::Monitor& monitor) { return rect_of(monitor.work_area_position, monitor.work_area_size); }

std::optional<MonitorChoice> select_monitor_for_tray(const std::vector<gui::Monitor>& monitors,
                                                     const gui::TrayClick& click, std::optional<std::size_t> primary) {
  if (monitors.empty()) return std::nullopt;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // A logical icon rectangle lands on different pixels at each scale, so it is converted anew
    // for every monitor tested; the first match wins.
    const PixelPoint centre = tray_pixels(click, monitors[i].scale_factor).centre();
    if (monitor_bounds(monitors[i]).contains(centre)) return MonitorChoice{i, MonitorRule::TrayRect};
  }
  const PixelPoint point{to_pixels(click.pointer.x), to_pixels(click.pointer.y)};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitor_bounds(monitors[i]).contains(point)) return MonitorChoice{i, MonitorRule::ClickPoint};
  }
  // An index past the end of the list is ignored, and the first monitor is used instead.
  if (primary && *primary < monitors.size()) return MonitorChoice{*primary, MonitorRule::Fallback};
  return MonitorChoice{0, MonitorRule::Fallback};
}

PixelPoint place_popover(const gui::TrayClick& click, PixelSize popover, const gui::Monitor* monitor) {
  const PixelRect tray = tray_pixels(click, monitor != nullptr ? monitor->scale_factor : 1.0);
  const PixelPoint centre = tray.centre();
  const std::int64_t width = popover.width;
  const std::int64_t height = popover.height;
  const std::int64_t below = std::int64_t{tray.y} + tray.height + kPopoverGap;
  // An icon at x 1000 and 24 wide has its centre at 1012, so a popover 340 wide starts at 842.
  const std::int64_t centred_x = std::int64_t{centre.x} - width / 2;
  // Without a monitor there is no work area to choose a side from or clamp into.
  if (monitor == nullptr) return {saturate(centred_x), saturate(below)};

  const PixelRect work = work_area(*monitor);
  // The start values are already the `Below` placement; `Above` replaces only `y`, the other two
  // sides replace both.
  std::int64_t x = centred_x;
  std::int64_t y = below;
  switch (side_for(tray, work)) {
    case Side::Below:
      break;
    case Side::Above:
      y = std::int64_t{tray.y} - height - kPopoverGap;
      break;
    case Side::Right:
      x = std::int64_t{tray.x} + tray.width + kPopoverGap;
      y = std::int64_t{centre.y} - height / 2;
      break;
    case Side::Left:
      x = std::int64_t{tray.x} - width - kPopoverGap;
      y = std::int64_t{centre.y} - height / 2;
      break;
  }
  return {saturate(clamp_into(x, work.x, work.width, width)), saturate(clamp_into(y, work.y, work.height, height))};
}

// The tolerance is inclusive and applies to each axis on its own. Widening before the subtraction
// keeps far apart points from overflowing.
bool in_place(PixelPoint actual, PixelPoint expected) {
  return std::llabs(std::int64_t{actual.x} - expected.x) <= kPositionTolerance &&
         std::llabs(std::int64_t{actual.y} - expected.y) <= kPositionTolerance;
}

}  // namespace tarnwick::desktop
