#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/shell.h"

// Where the tray popover goes: beside the tray icon, on the monitor that holds it, inside that
// monitor's work area. Pure functions of the click, the popover's size and the monitors.
namespace tarnwick::desktop {

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;

  // The centre, each half truncated toward zero.
  PixelPoint centre() const;
  // Half-open: the left and top edges belong to the rectangle, the right and bottom do not.
  bool contains(PixelPoint point) const;
};

// Distance between the tray icon and the popover.
inline constexpr std::int32_t kPopoverGap = 8;
// The popover's size when its window cannot tell it.
inline constexpr PixelSize kFallbackPopoverSize{340, 480};
// The window manager may move a freshly shown window; its position is checked after each of
// these waits in turn and put back when it is off by more than the tolerance.
inline constexpr std::array<std::chrono::milliseconds, 4> kRepositionDelays{
    std::chrono::milliseconds(50), std::chrono::milliseconds(120), std::chrono::milliseconds(240),
    std::chrono::milliseconds(400)};
inline constexpr std::int32_t kPositionTolerance = 2;

// A logical value in physical pixels, or a physical coordinate as an integer: the nearest
// integer, halves away from zero.
std::int32_t to_pixels(double value, double scale = 1.0);

// The tray icon's rectangle in physical pixels; a logical rectangle is scaled with `scale`.
PixelRect tray_pixels(const gui::TrayClick& click, double scale);

// A monitor's bounds and work area in whole pixels.
PixelRect monitor_bounds(const gui::Monitor& monitor);
PixelRect work_area(const gui::Monitor& monitor);

enum class MonitorRule { TrayRect, ClickPoint, Fallback };

struct MonitorChoice {
  std::size_t index = 0;  // into the monitor list
  MonitorRule rule = MonitorRule::Fallback;
  friend bool operator==(const MonitorChoice&, const MonitorChoice&) = default;
};

// The monitor that holds the tray icon's centre (its rectangle scaled with each monitor's own
// factor), else the one under the click point, else `primary`, else the first. Nothing for an
// empty list.
std::optional<MonitorChoice> select_monitor_for_tray(const std::vector<gui::Monitor>& monitors,
                                                     const gui::TrayClick& click, std::optional<std::size_t> primary);

// The popover's top-left corner: on the side of the icon that faces the work area (or the
// work area's nearest edge), clamped into the work area. Without a monitor, centred below the
// icon and not clamped.
PixelPoint place_popover(const gui::TrayClick& click, PixelSize popover, const gui::Monitor* monitor);

// Whether a window at `actual` counts as being at `expected`.
bool in_place(PixelPoint actual, PixelPoint expected);

}  // namespace tarnwick::desktop
