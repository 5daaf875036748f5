/*
 * Checks that the parser gives each granted route name its own window operation and gives none for
 * other names.
 */
#include "gui/bridge_routes.h"

#include <gtest/gtest.h>

namespace tarnwick::gui {
namespace {

TEST(BridgeRoutes, ParsesOnlyTheGrantedWindowOperations) {
  using enum WindowOperation;
  const std::pair<const char*, WindowOperation> granted[] = {
      {"center", Center},
      {"close", Close},
      {"hide", Hide},
      {"maximize", Maximize},
      {"minimize", Minimize},
      {"set-focus", SetFocus},
      {"set-size", SetSize},
      {"start-dragging", StartDragging},
      {"toggle-maximize", ToggleMaximize},
  };
  for (const auto& [name, operation] : granted) EXPECT_EQ(parse_window_operation(name), operation) << name;
  // "Hide" and "hide " differ from a granted name only by case or a blank, so folding or trimming
  // would fail here.
  for (const char* name : {"show", "set-position", "set-always-on-top", "unminimize", "Hide", "hide ", ""}) {
    EXPECT_EQ(parse_window_operation(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tarnwick::gui
