#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.h"
#include "gui/shell.h"

namespace tarnwick::desktop {

// Decodes a PNG of any colour type into 8-bit RGBA pixels; the failure names what libpng found.
core::TextResult<gui::TrayIcon> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::desktop
