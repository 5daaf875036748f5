#pragma once

// Points that come in GDK's logical units (a tray host's click, a status icon's place) turn into
// the physical pixels the application places its windows by.
namespace tarnwick::gui::gtk {

// The scale factor of the monitor that holds the point (logical units), else of the nearest
// one; 1 without a display.
int scale_at(int x, int y);

}  // namespace tarnwick::gui::gtk
