#pragma once

#include <string>

#include "desktop/desktop.h"
#include "gui/shell.h"

namespace tarnwick::desktop {

// The shell's window events: the popover hides whenever it loses focus, however that happens;
// every other window and event is left alone.
void on_window_event(Desktop& app, const std::string& label, gui::WindowEventKind kind);

// A later start of velmora handed over to this one: the main window comes forward, built anew
// when it was closed, as the tray's "show" brings it.
void on_activation(Desktop& app);

}  // namespace tarnwick::desktop
