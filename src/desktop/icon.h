#pragma once

#include <cstdint>
#include <span>

namespace tarnwick::desktop {

// The tray icon, a 512 × 512 RGBA PNG compiled into the program (src/desktop/icons/tray.png).
std::span<const std::uint8_t> tray_png();

}  // namespace tarnwick::desktop
