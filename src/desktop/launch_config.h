#pragma once

#include <string>
#include <vector>

#include "gui/shell.h"

// The application's fixed configuration: its identity and the windows the shell builds at start.
namespace tarnwick::desktop {

inline constexpr const char* kProductName = "Velmora";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.velmora.macos";

struct LaunchConfig {
  std::string version;
  std::vector<gui::WindowConfig> windows;  // "main" (shown), then "popover" (hidden)
};

LaunchConfig launch_config();

// The main window that "show_main_window" builds when none exists: titled "Tarnwick".
gui::WindowConfig rebuilt_main_window();

}  // namespace tarnwick::desktop
