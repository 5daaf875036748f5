/*
 * Builds the system tray and answers its events. Menu choices show the main window, pause or
 * resume idle supervision, or quit; a click shows or hides the popover window near the icon.
 * Showing it picks a monitor, computes a position from the click and then checks that position
 * again after short waits. The idle toggle runs on the application's runtime and reports back
 * through the item's check mark. The callbacks hold the application by reference, so it must
 * outlive the tray, the timers and the posted work.
 */
#include "desktop/tray.h"

#include <asio/post.hpp>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "core/settings/records.h"
#include "desktop/commands/window.h"
#include "desktop/icon.h"
#include "desktop/launch_config.h"
#include "desktop/page_events.h"
#include "desktop/placement.h"
#include "desktop/png.h"

namespace tarnwick::desktop {

namespace {

constexpr const char* kTarget = "velmora::tray";

std::string point_text(double x, double y) {
  return "PhysicalPosition { x: " + core::float_text(x) + ", y: " + core::float_text(y) + " }";
}

std::string pixels_text(PixelPoint point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

std::string rect_text(const gui::TrayClick& click) {
  const char* unit = click.icon_logical ? "Logical" : "Physical";
  return std::string("Rect { position: ") + unit + "(" + core::float_text(click.icon_position.x) + ", " +
         core::float_text(click.icon_position.y) + "), size: " + unit + "(" + core::float_text(click.icon_size.width) +
         ", " + core::float_text(click.icon_size.height) + ") }";
}

const char* rule_message(MonitorRule rule) {
  switch (rule) {
    case MonitorRule::TrayRect:
      return "Tray: selected monitor by tray rect";
    case MonitorRule::ClickPoint:
      return "Tray: selected monitor by click point";
    case MonitorRule::Fallback:
      // Leaves the switch for the return below, so every path gives a message.
      break;
  }
  return "Tray: selected monitor by fallback";
}

void log_choice(const gui::Monitor& monitor, const gui::TrayClick& click, MonitorRule rule) {
  core::log::debug(kTarget, rule_message(rule), [&] {
    const PixelRect bounds = monitor_bounds(monitor);
    core::log::Fields fields{{"monitor_name", monitor.name},
                             {"monitor_pos", pixels_text({bounds.x, bounds.y})},
                             {"monitor_size", std::to_string(bounds.width) + "x" + std::to_string(bounds.height)},
                             {"monitor_scale", monitor.scale_factor}};
    if (rule == MonitorRule::TrayRect) {
      // The centre is worked out with the chosen monitor's scale, because the icon's rectangle may
      // be in logical units while the log shows pixels.
      fields.emplace_back("tray_center", pixels_text(tray_pixels(click, monitor.scale_factor).centre()));
    } else if (rule == MonitorRule::ClickPoint) {
      fields.emplace_back("click_point", pixels_text({to_pixels(click.pointer.x), to_pixels(click.pointer.y)}));
    }
    return fields;
  });
}

PixelPoint window_position(const gui::WindowState& window) {
  return {to_pixels(window.position.x), to_pixels(window.position.y)};
}

PixelSize popover_size(const gui::WindowState& window) {
  // A window without a usable size gets the fallback. The check must come before the casts, as a
  // negative size would wrap to a huge unsigned one.
  if (window.size.width <= 0 || window.size.height <= 0) return kFallbackPopoverSize;
  return {static_cast<std::uint32_t>(to_pixels(window.size.width)),
          static_cast<std::uint32_t>(to_pixels(window.size.height))};
}

gui::Position position_of(PixelPoint point) { return {static_cast<double>(point.x), static_cast<double>(point.y)}; }

// Puts the popover back at `expected` after each wait, until it is hidden or in place; the
// window manager may move a window just after it is shown.
void reposition_after(Desktop& app, PixelPoint expected, std::size_t step) {
  // Past the last delay: ends the chain and keeps the index below in range.
  if (step == kRepositionDelays.size()) return;
  app.shell.run_later(kRepositionDelays[step], [&app, expected, step] {
    // Asked for afresh after the wait, since the popover may have been hidden or closed meanwhile.
    // Moving on without this check would place a window the user has dismissed.
    const auto popover = app.shell.window_state("popover");
    if (!popover || !popover->visible) return;
    const PixelPoint actual = window_position(*popover);
    if (in_place(actual, expected)) return;
    // The differences are taken in 64 bits, so coordinates far apart can't overflow. Expected
    // (100, 40) and actual (100, 65) give dx 0 and dy 25.
    core::log::debug(kTarget, "Tray: popover position mismatch, retrying set_position", [&] {
      return core::log::Fields{{"delay_ms", static_cast<std::int64_t>(kRepositionDelays[step].count())},
                               {"expected", pixels_text(expected)},
                               {"actual", pixels_text(actual)},
                               {"dx", std::llabs(std::int64_t{actual.x} - expected.x)},
                               {"dy", std::llabs(std::int64_t{actual.y} - expected.y)}};
    });
    (void)app.shell.set_position("popover", position_of(expected));
    // The next check is queued only after a correction, so a popover found in place ends the chain
    // early.
    reposition_after(app, expected, step + 1);
  });
}

// Pauses idle supervision or resumes it, off the main thread since the supervisor's lock is
// held through a termination, and shows the new state as the item's check mark.
void toggle_idle_pause(Desktop& app) {
  asio::post(app.runtime, [&app] {
    auto idle = app.resources.idle_manager();
    if (!idle) {
      core::log::error(kTarget, "Tray: cannot toggle pause: " + idle.error());
      return;
    }
    // Carried out of the locked block, so that the log line and the tray update happen after the
    // lock is released.
    bool paused = false;
    {
      auto guard = (*idle)->lock();
      if (!guard) {
        core::log::error(kTarget, "Tray: cannot toggle pause: 锁定失败: " + guard.error());
        return;
      }
      core::IdleManager& manager = **guard;
      // The state is read and changed under one lock, so two quick toggles can't both act on the
      // same old state.
      if (manager.paused()) {
        manager.resume();
      } else {
        manager.pause();
      }
      paused = manager.paused();
    }
    core::log::info(kTarget, paused ? "Idle manager paused" : "Idle manager resumed");
    show_idle_pause(app, paused);
  });
}

void on_menu(Desktop& app, const std::string& id) {
  // The ids are those given to the items in `setup_tray`; an id not listed here does nothing.
  if (id == "show") {
    core::log::info(kTarget, "Tray: Show main window");
    // As the pages' "show_main_window": a main window that was closed is built anew.
    if (auto shown = commands::bring_up_main_window(app); !shown) {
      core::log::error(kTarget, "Tray: cannot show the main window: " + shown.error());
    }
  } else if (id == "pause") {
    core::log::info(kTarget, "Tray: Toggle pause");
    (void)app.shell.emit(kTogglePauseEvent, "null");
    // Runs whatever became of the event sent to the pages, whose result is dropped: the pause does
    // not depend on a page listening.
    toggle_idle_pause(app);
  } else if (id == "quit") {
    core::log::info(kTarget, "Tray: Quit application");
    app.shell.quit(0);
  }
}

void on_click(Desktop& app, const gui::TrayClick& click) {
  core::log::info(kTarget, "Tray: Left click at " + point_text(click.pointer.x, click.pointer.y));
  toggle_popover(app, click);
}

}  // namespace

// A click has one of three results: without a popover window the main one is brought forward, a
// visible popover is hidden, and a hidden one is placed and shown. The state is read from the
// shell on each click, so a popover hidden by other means is shown again by the next.
void toggle_popover(Desktop& app, const gui::TrayClick& click) {
  const auto popover = app.shell.window_state("popover");
  if (!popover) {
    core::log::info(kTarget, "Popover window not found, falling back to main window");
    // Unlike the menu's "show", this does not build a main window that was closed; then the click
    // does nothing.
    if (app.shell.has_window("main")) {
      (void)app.shell.show("main");
      (void)app.shell.focus("main");
    }
    return;
  }
  if (popover->visible) {
    core::log::info(kTarget, "Hiding popover");
    (void)app.shell.hide("popover");
    (void)app.shell.set_focusable("popover", false);
    // Focusability was taken away with the hiding, so showing must give it back before it asks for
    // focus.
    return;
  }
  core::log::info(kTarget, "Showing popover at tray position");

  // The shell names no primary monitor, so the fallback is the first one.
  const std::vector<gui::Monitor> monitors = app.shell.monitors();
  const std::optional<MonitorChoice> choice = select_monitor_for_tray(monitors, click, std::nullopt);
  // Points into `monitors`, which must stay alive and unchanged until the position is computed. It
  // is null when no monitor was chosen, for instance because the list is empty.
  const gui::Monitor* monitor = choice ? &monitors[choice->index] : nullptr;
  if (choice) log_choice(*monitor, click, choice->rule);
  const PixelPoint position = place_popover(click, popover_size(*popover), monitor);
  core::log::debug(kTarget, "Tray: computed popover position", [&] {
    return core::log::Fields{{"tray_position", point_text(click.pointer.x, click.pointer.y)},
                             {"tray_rect", rect_text(click)},
                             {"popover_position", pixels_text(position)}};
  });

  (void)app.shell.set_focusable("popover", true);
  (void)app.shell.set_visible_on_all_workspaces("popover", true);
  (void)app.shell.set_position("popover", position_of(position));
  (void)app.shell.show("popover");
  (void)app.shell.set_position("popover", position_of(position));
  (void)app.shell.focus("popover");
  // The position was set before showing, to avoid appearing elsewhere, and again after; the
  // delayed checks catch a move that comes later still.
  reposition_after(app, position, 0);
}

// The id must match the pause item in `setup_tray`.
void show_idle_pause(Desktop& app, bool paused) { (void)app.shell.set_tray_item_checked("pause", paused); }

core::TextResult<void> setup_tray(Desktop& app) {
  gui::TrayConfig tray;
  tray.menu = {{"show", "显示主窗口", true},
               {"pause", "暂停空闲检测", true, true, false},
               {.id = "sep", .text = "---", .enabled = false, .separator = true},
               {"quit", "退出", true}};
  // Decoded before anything is built, so a bad image returns an error and leaves no tray behind.
  auto icon = decode_png(tray_png());
  if (!icon) return core::fail("Failed to decode tray icon PNG: " + icon.error());
  tray.icon = std::move(*icon);
  tray.tooltip = "Tarnwick";
  // The panel's button is named by it (screen readers read it); nothing draws it.
  tray.title = kProductName;
  tray.on_menu = [&app](const std::string& id) { on_menu(app, id); };
  tray.on_click = [&app](const gui::TrayClick& click) { on_click(app, click); };
  // The configuration is moved away here and must not be read afterwards.
  if (auto built = app.shell.build_tray(std::move(tray)); !built) return built;
  core::log::info(kTarget, "System tray setup complete");
  return {};
}

}  // namespace tarnwick::desktop
