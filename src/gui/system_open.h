#pragma once

#include <string>

namespace tarnwick::gui {

// Opens an address with the system's handler (`xdg-open`), waiting at most 30 s for it; a
// failure is logged. Blocks, so back ends call it off their serving and main threads.
void open_with_system(const std::string& address);

}  // namespace tarnwick::gui
