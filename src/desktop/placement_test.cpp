#include "desktop/placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "gui/gtk/struts.h"

namespace tarnwick::desktop {
namespace {

gui::Monitor monitor(gui::Position position, gui::Size size, gui::Position work_position, gui::Size work_size,
                     double scale = 1.0) {
  return {"screen", position, size, work_position, work_size, scale};
}

// A 1920 × 1080 screen with a 32-pixel panel along its top.
const gui::Monitor kTopPanel = monitor({0, 0}, {1920, 1080}, {0, 32}, {1920, 1048});
const gui::Monitor kNoPanel = monitor({0, 0}, {1920, 1080}, {0, 0}, {1920, 1080});

gui::TrayClick tray(double x, double y, double width, double height, bool logical = false) {
  return {{x + width / 2, y + height / 2}, {x, y}, {width, height}, logical};
}

struct PlacementCase {
  std::string name;
  gui::TrayClick click;
  PixelSize popover;
  std::optional<gui::Monitor> monitor;
  PixelPoint expected;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class PlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTable, PlacesThePopover) {
  const PlacementCase& c = GetParam();
  const PixelPoint placed = place_popover(c.click, c.popover, c.monitor ? &*c.monitor : nullptr);
  EXPECT_EQ(placed.x, c.expected.x);
  EXPECT_EQ(placed.y, c.expected.y);
}

const PixelSize kPopover{340, 480};
// A 3840 × 2160 screen at scale 2 with a 28-pixel panel along its top.
const gui::Monitor kHiDpi = monitor({0, 0}, {3840, 2160}, {0, 28}, {3840, 2132}, 2.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTable,
    ::testing::Values(
        // The usual panel at the top: centred under the icon, 8 pixels below it.
        PlacementCase{"top_panel", tray(1500, 4, 24, 24), kPopover, kTopPanel, {1342, 36}},
        PlacementCase{"top_panel_touching_work_area", tray(1500, 8, 24, 24), kPopover, kTopPanel, {1342, 40}},
        PlacementCase{"bottom_panel",
                      tray(900, 1044, 24, 24),
                      kPopover,
                      monitor({0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}),
                      {742, 556}},
        PlacementCase{"left_panel",
                      tray(8, 500, 32, 32),
                      kPopover,
                      monitor({0, 0}, {1920, 1080}, {48, 0}, {1872, 1080}),
                      {48, 276}},
        PlacementCase{"right_panel",
                      tray(1880, 500, 32, 32),
                      kPopover,
                      monitor({0, 0}, {1920, 1080}, {0, 0}, {1872, 1080}),
                      {1532, 276}},
        // Inside the work area the popover opens away from the nearest edge.
        PlacementCase{"inside_nearest_right", tray(1890, 500, 20, 20), kPopover, kNoPanel, {1542, 270}},
        PlacementCase{"inside_nearest_left", tray(10, 500, 20, 20), kPopover, kNoPanel, {38, 270}},
        PlacementCase{"inside_nearest_bottom", tray(900, 1050, 20, 20), kPopover, kNoPanel, {740, 562}},
        PlacementCase{"inside_nearest_top", tray(900, 10, 20, 20), kPopover, kNoPanel, {740, 38}},
        // Ties: top wins over left, bottom over right.
        PlacementCase{"tie_top_left_goes_below", tray(10, 10, 20, 20), kPopover, kNoPanel, {0, 38}},
        PlacementCase{"tie_bottom_right_goes_above", tray(1890, 1050, 20, 20), kPopover, kNoPanel, {1580, 562}},
        // A second monitor to the right of the first.
        PlacementCase{"second_monitor",
                      tray(3000, 4, 24, 24),
                      kPopover,
                      monitor({1920, 0}, {1920, 1080}, {1920, 32}, {1920, 1048}),
                      {2842, 36}},
        // Odd sizes: every half truncates.
        PlacementCase{"odd_sizes_right",
                      tray(8, 501, 33, 33),
                      PixelSize{341, 481},
                      monitor({0, 0}, {1920, 1080}, {48, 0}, {1872, 1080}),
                      {49, 277}},
        // Clamping into the work area.
        PlacementCase{"far_right_meets_right_edge", tray(1900, 4, 20, 24), kPopover, kTopPanel, {1580, 36}},
        PlacementCase{"far_left_starts_at_left_edge", tray(0, 4, 24, 24), kPopover, kTopPanel, {0, 36}},
        PlacementCase{"taller_than_work_area_pinned_to_top",
                      tray(400, 0, 24, 24),
                      kPopover,
                      monitor({0, 0}, {800, 400}, {0, 24}, {800, 376}),
                      {242, 24}},
        PlacementCase{"wider_than_work_area_pinned_to_left",
                      tray(100, 0, 24, 24),
                      kPopover,
                      monitor({0, 0}, {300, 1080}, {10, 24}, {290, 1056}),
                      {10, 32}},
        // Without a monitor: centred below, never clamped.
        PlacementCase{"no_monitor", tray(-100, 5, 24, 24), kPopover, std::nullopt, {-258, 37}},
        // Scale factors and rounding.
        // 100.25 × 2 = 200.5 rounds away from zero to 201; the centre is 201 + 12.
        PlacementCase{"logical_rect_scale_2", tray(100.25, 2, 12, 12, true), kPopover, kHiDpi, {43, 36}},
        // A physical rectangle ignores the monitor's scale.
        PlacementCase{"physical_rect_scale_2", tray(200, 4, 24, 24), kPopover, kHiDpi, {42, 36}},
        // 1501.5 and 4.5 both round up: the rectangle is 1502, 5, 24 × 24.
        PlacementCase{"logical_rect_scale_1_5",
                      tray(1001, 3, 16, 16, true),
                      kPopover,
                      monitor({0, 0}, {2880, 1620}, {0, 29}, {2880, 1591}, 1.5),
                      {1344, 37}}),
    [](const auto& info) { return info.param.name; });

TEST(ToPixels, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(to_pixels(100.25, 2.0), 201);
  EXPECT_EQ(to_pixels(-100.25, 2.0), -201);
  EXPECT_EQ(to_pixels(10.49), 10);
  EXPECT_EQ(to_pixels(-0.5), -1);
  EXPECT_EQ(to_pixels(1e12), std::numeric_limits<std::int32_t>::max());
}

struct MonitorCase {
  std::string name;
  std::vector<gui::Monitor> monitors;
  gui::TrayClick click;
  std::optional<std::size_t> primary;
  std::optional<MonitorChoice> expected;
};

void PrintTo(const MonitorCase& c, std::ostream* out) { *out << c.name; }

class MonitorTable : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorTable, ChoosesTheMonitor) {
  const MonitorCase& c = GetParam();
  const auto chosen = select_monitor_for_tray(c.monitors, c.click, c.primary);
  ASSERT_EQ(chosen.has_value(), c.expected.has_value());
  if (!chosen) return;
  EXPECT_EQ(chosen->index, c.expected->index);
  EXPECT_EQ(chosen->rule, c.expected->rule);
}

const gui::Monitor kLeft = monitor({0, 0}, {1920, 1080}, {0, 32}, {1920, 1048});
const gui::Monitor kRight = monitor({1920, 0}, {1920, 1080}, {1920, 32}, {1920, 1048});

// A click point away from its tray rectangle.
gui::TrayClick split(gui::Position pointer, double x, double y) {
  gui::TrayClick click = tray(x, y, 24, 24);
  click.pointer = pointer;
  return click;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MonitorTable,
    ::testing::Values(MonitorCase{"tray_centre",
                                  {kLeft, kRight},
                                  tray(3000, 4, 24, 24),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::TrayRect}},
                      // The centre at x = 1920 is the right monitor's first column, not the left one's last.
                      MonitorCase{"half_open_edge",
                                  {kLeft, kRight},
                                  tray(1908, 4, 24, 24),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::TrayRect}},
                      MonitorCase{"tray_centre_wins_over_click",
                                  {kLeft, kRight},
                                  split({100, 100}, 3000, 4),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::TrayRect}},
                      MonitorCase{"click_point_when_centre_is_nowhere",
                                  {kLeft, kRight},
                                  split({2000.4, 10}, 9000, 9000),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::ClickPoint}},
                      // 1919.5 rounds to 1920: the right monitor.
                      MonitorCase{"click_point_rounded",
                                  {kLeft, kRight},
                                  split({1919.5, 10}, 9000, 9000),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::ClickPoint}},
                      MonitorCase{"primary_when_neither",
                                  {kLeft, kRight},
                                  split({9000, 9000}, 9000, 9000),
                                  std::size_t{1},
                                  MonitorChoice{1, MonitorRule::Fallback}},
                      MonitorCase{"first_without_primary",
                                  {kLeft, kRight},
                                  split({9000, 9000}, 9000, 9000),
                                  std::nullopt,
                                  MonitorChoice{0, MonitorRule::Fallback}},
                      MonitorCase{"empty_list", {}, tray(10, 10, 24, 24), std::nullopt, std::nullopt},
                      // Each monitor scales the logical rectangle with its own factor: at 2 the centre of a
                      // rectangle at 600 lies at 1210, inside the monitor listed first.
                      MonitorCase{"own_scale_per_monitor",
                                  {monitor({1000, 0}, {2000, 2000}, {1000, 0}, {2000, 2000}, 2.0),
                                   monitor({0, 0}, {1000, 1000}, {0, 0}, {1000, 1000})},
                                  tray(600, 10, 10, 10, true),
                                  std::nullopt,
                                  MonitorChoice{0, MonitorRule::TrayRect}},
                      MonitorCase{"own_scale_per_monitor_misses",
                                  {monitor({1300, 0}, {2000, 2000}, {1300, 0}, {2000, 2000}, 2.0),
                                   monitor({0, 0}, {1000, 1000}, {0, 0}, {1000, 1000})},
                                  tray(600, 10, 10, 10, true),
                                  std::nullopt,
                                  MonitorChoice{1, MonitorRule::TrayRect}}),
    [](const auto& info) { return info.param.name; });

// Two 1920 × 1080 outputs side by side and one 31-pixel panel along the top of one of them,
// as GTK on X11 sees them: the primary's work area from _NET_WORKAREA (one rectangle for the
// whole screen, which the window manager shrinks by the panel wherever it is), the other's its
// bounds. The panels' struts give each output its own work area.
const gui::Monitor kGdkPrimary = monitor({0, 0}, {1920, 1080}, {0, 31}, {1920, 1049});
const gui::Monitor kGdkSecondary = monitor({1920, 0}, {1920, 1080}, {1920, 0}, {1920, 1080});
const std::vector<long> kPanelOnLeft{0, 0, 31, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
const std::vector<long> kPanelOnRight{0, 0, 31, 0, 0, 0, 0, 0, 1920, 3839, 0, 0};

// A StatusNotifierItem's Activate(x, y): the host names no icon rectangle, so the item reports
// a 24-pixel square around the point.
gui::TrayClick activate(double x, double y) { return {{x, y}, {x - 12, y - 12}, {24, 24}, false}; }

struct TwoOutputsCase {
  std::string name;
  std::vector<long> panel;
  gui::TrayClick click;
  PixelPoint expected;
};

void PrintTo(const TwoOutputsCase& c, std::ostream* out) { *out << c.name; }

class TwoOutputsTable : public ::testing::TestWithParam<TwoOutputsCase> {};

TEST_P(TwoOutputsTable, PlacesThePopoverBelowThePanel) {
  const TwoOutputsCase& c = GetParam();
  const auto bands = gui::gtk::reserved_bands(c.panel, 3840, 1080);
  const std::vector<gui::Monitor> monitors{gui::gtk::without_reserved(kGdkPrimary, bands),
                                           gui::gtk::without_reserved(kGdkSecondary, bands)};
  const auto chosen = select_monitor_for_tray(monitors, c.click, std::nullopt);
  ASSERT_TRUE(chosen);
  const PixelPoint placed = place_popover(c.click, kPopover, &monitors[chosen->index]);
  EXPECT_EQ(std::pair(placed.x, placed.y), std::pair(c.expected.x, c.expected.y));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoOutputsTable,
    ::testing::Values(TwoOutputsCase{"primary_left_end", kPanelOnLeft, activate(12, 15), {0, 35}},
                      // Not right of the icon, over the panel, at (1952, 0).
                      TwoOutputsCase{"secondary_left_end", kPanelOnRight, activate(1932, 15), {1920, 35}},
                      TwoOutputsCase{"secondary_right_end", kPanelOnRight, activate(3700, 15), {3500, 35}},
                      // Not left of the icon, over the panel, at (3468, 0).
                      TwoOutputsCase{"secondary_last_pixels", kPanelOnRight, activate(3828, 15), {3500, 35}},
                      // An XEmbed tray gives the icon's own rectangle.
                      TwoOutputsCase{
                          "trayer_like", kPanelOnRight, {{1932, 15}, {1923, 3}, {24, 24}, false}, {1920, 35}}),
    [](const auto& info) { return info.param.name; });

TEST(InPlace, AllowsTwoPixelsInEachDirection) {
  EXPECT_TRUE(in_place({102, 98}, {100, 100}));
  EXPECT_FALSE(in_place({103, 100}, {100, 100}));
  EXPECT_FALSE(in_place({100, 97}, {100, 100}));
}

}  // namespace
}  // namespace tarnwick::desktop
