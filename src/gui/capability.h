#pragma once

#include <string_view>

// What the pages may do with the shell's built-in operations, the same for every back end.
namespace tarnwick::gui {

// The windows that the capability covers: "main" and "popover".
bool window_covered(std::string_view label);

// Window operations granted to the pages: center, close, hide, maximize, minimize, set-focus,
// set-size, start-dragging, toggle-maximize. Everything else (show, set-position, ...) is refused.
bool window_operation_granted(std::string_view operation);

// Addresses that the pages may open with the system: mail, telephone and web addresses only
// ("^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"), never a file path or another scheme.
bool open_allowed(std::string_view address);

}  // namespace tarnwick::gui
