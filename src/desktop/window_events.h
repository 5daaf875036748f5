#pragma once

#include <string>

#include "desktop/desktop.h"
#include "gui/shell.h"

namespace tarnwick::desktop {

// The shell's window events: the popover hides whenever it loses focus, however that happens;
// every other window and event is left alone.
void on_window_event(Desktop& app, const std::string& label, gui::WindowEventKind kind);

}  // namespace tarnwick::desktop
