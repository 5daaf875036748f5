#pragma once

#include <string_view>

// What the pages may do with the shell's built-in operations, the same for every back end. The
// window operations granted to them are those that `parse_window_operation` knows
// (gui/bridge_routes.h).
namespace tarnwick::gui {

// The windows that the capability covers: "main" and "popover".
bool window_covered(std::string_view label);

// Addresses that the pages may open with the system: mail, telephone and web addresses only
// ("^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"), never a file path or another scheme.
bool open_allowed(std::string_view address);

}  // namespace tarnwick::gui
