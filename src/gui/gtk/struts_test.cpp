/*
 * Checks the strut arithmetic with two tables of cases, without a display or a window manager. The
 * first feeds raw property values to `reserved_bands` and compares the bands; the second hands
 * ready-made bands to `without_reserved` and compares the work area. The tables share one screen
 * layout but no state, so a failure in one points at one function. `panel_bands`, which reads the
 * values from X11, is not exercised here.
 */
#include "gui/gtk/struts.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::gui::gtk {
namespace {

// Two 1920 × 1080 outputs side by side: a screen of 3840 × 1080.
constexpr std::int64_t kWidth = 3840;
// Right and bottom bands are placed back from these extents: a bottom thickness of 40 starts at y
// = 1080 - 40 = 1040.
constexpr std::int64_t kHeight = 1080;

struct BandsCase {
  std::string name;
  std::vector<long> strut;
  std::vector<ReservedBand> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `BandsCase`; without it a failure would dump the struct's bytes.
void PrintTo(const BandsCase& c, std::ostream* out) { *out << c.name; }

class BandsTable : public ::testing::TestWithParam<BandsCase> {};

// The comparison covers order too: bands come out left, right, top, bottom, whichever edges are
// present.
TEST_P(BandsTable, ReadsTheStrut) { EXPECT_EQ(reserved_bands(GetParam().strut, kWidth, kHeight), GetParam().expected); }

// Spans include their last pixel, so 100 to 899 is 800 long and 1920 to 3839 is 1920. The lambda
// turns `name` into the test's name, which must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandsTable,
    ::testing::Values(BandsCase{"top_of_right_output",
                                {0, 0, 31, 0, 0, 0, 0, 0, 1920, 3839, 0, 0},
                                {{ScreenEdge::Top, 1920, 0, 1920, 31}}},
                      BandsCase{"bottom_of_left_output",
                                {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919},
                                {{ScreenEdge::Bottom, 0, 1040, 1920, 40}}},
                      BandsCase{"left_and_right_edges",
                                {48, 30, 0, 0, 100, 899, 0, 1079, 0, 0, 0, 0},
                                {{ScreenEdge::Left, 0, 100, 48, 800}, {ScreenEdge::Right, 3810, 0, 30, 1080}}},
                      // _NET_WM_STRUT: each along its whole edge.
                      BandsCase{"whole_edges", {0, 0, 24, 0}, {{ScreenEdge::Top, 0, 0, 3840, 24}}},
                      BandsCase{"span_ending_before_it_starts", {0, 0, 31, 0, 0, 0, 0, 0, 3839, 1920, 0, 0}, {}},
                      BandsCase{"negative_thickness", {0, 0, -31, 0, 0, 0, 0, 0, 1920, 3839, 0, 0}, {}},
                      BandsCase{"nothing_kept", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
                      BandsCase{"neither_twelve_nor_four_values", {0, 0, 31, 0, 0, 0, 0, 0, 1920, 3839}, {}}),
    [](const auto& info) { return info.param.name; });

// `x` picks the output, 0 for the left and 1920 for the right; the bounds are otherwise fixed.
Monitor output(double x, Position work_position, Size work_size) {
  return {"DUMMY", {x, 0}, {1920, 1080}, work_position, work_size, 1.0};
}

struct WorkAreaCase {
  std::string name;
  Monitor monitor;
  std::vector<ReservedBand> bands;
  Position work_position;
  Size work_size;
};

void PrintTo(const WorkAreaCase& c, std::ostream* out) { *out << c.name; }

class WorkAreaTable : public ::testing::TestWithParam<WorkAreaCase> {};

TEST_P(WorkAreaTable, ShrinksTheWorkArea) {
  const WorkAreaCase& c = GetParam();
  const Monitor shrunk = without_reserved(c.monitor, c.bands);
  EXPECT_EQ(shrunk.work_area_position, c.work_position);
  EXPECT_EQ(shrunk.work_area_size, c.work_size);
  // The bounds decide which bands apply, so shrinking may touch the work area alone.
  EXPECT_EQ(shrunk.position, c.monitor.position);
  EXPECT_EQ(shrunk.size, c.monitor.size);
}

const ReservedBand kTopOfRight{ScreenEdge::Top, 1920, 0, 1920, 31};

// In `every_edge` the left and right bands leave x from 48 to 1900, a width of 1852, and the top
// and bottom ones y from 24 to 1040, a height of 1016.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkAreaTable,
    ::testing::Values(
        // GDK's work area of the secondary output is its bounds.
        WorkAreaCase{
            "panel_on_this_output", output(1920, {1920, 0}, {1920, 1080}), {kTopOfRight}, {1920, 31}, {1920, 1049}},
        WorkAreaCase{"panel_on_the_other_output", output(0, {0, 0}, {1920, 1080}), {kTopOfRight}, {0, 0}, {1920, 1080}},
        // A work area that the window manager already made smaller stays so.
        WorkAreaCase{"never_grows", output(1920, {1920, 40}, {1920, 1040}), {kTopOfRight}, {1920, 40}, {1920, 1040}},
        WorkAreaCase{"every_edge",
                     output(0, {0, 0}, {1920, 1080}),
                     {{ScreenEdge::Left, 0, 0, 48, 1080},
                      {ScreenEdge::Top, 0, 0, 1920, 24},
                      {ScreenEdge::Bottom, 0, 1040, 1920, 40},
                      {ScreenEdge::Right, 1900, 0, 1940, 1080}},
                     {48, 24},
                     {1852, 1016}},
        // A panel at the inner left edge of the right output keeps the whole left output as
        // well: that band leaves the left output alone.
        WorkAreaCase{"inner_edge_band_on_its_own_output",
                     output(1920, {1920, 0}, {1920, 1080}),
                     {{ScreenEdge::Left, 0, 0, 1968, 1080}},
                     {1968, 0},
                     {1872, 1080}},
        WorkAreaCase{"inner_edge_band_across_the_other_output",
                     output(0, {0, 0}, {1920, 1080}),
                     {{ScreenEdge::Left, 0, 0, 1968, 1080}},
                     {0, 0},
                     {1920, 1080}},
        // Beside the output along its edge: the band of a top panel that ends where it starts.
        WorkAreaCase{"band_beside_the_output",
                     output(1920, {1920, 0}, {1920, 1080}),
                     {{ScreenEdge::Top, 0, 0, 1920, 31}},
                     {1920, 0},
                     {1920, 1080}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::gui::gtk
