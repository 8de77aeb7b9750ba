// The program's default window icon, made from the application icon when the program is built.
#pragma once

#include <cstdint>
#include <span>

#include "config/app_config.h"

namespace talvex::config {

// The icon's pixels: 32 x 32, four bytes a pixel (red, green, blue, alpha), rows from the top.
// Read-only data of the executable.
std::span<const std::uint8_t, 4096> DefaultIconRgba();

// A copy of the pixels as the context's icon record.
Icon DefaultWindowIcon();

}  // namespace talvex::config
