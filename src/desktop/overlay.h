// The overlay: a small borderless window, label "overlay", that floats above every other window
// and shows the recording status pill. It never takes the keyboard focus, so a paste still lands
// in the user's window. The back end only places, shows and hides it; the page is the front
// end's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_config.h"
#include "runtime/app_handle.h"
#include "window/active_monitor.h"

namespace talvex::desktop {

inline constexpr std::string_view kOverlayLabel = "overlay";

// The window's parameters, the same wherever it is built.
config::WindowConfig OverlayWindowConfig();

// Builds window "overlay", hidden and without a position. Answers the shell's build error.
// Any thread but the main thread (it waits for the main thread).
[[nodiscard]] Result<void> BuildOverlayWindow(runtime::AppHandle& handle);

// The rectangle the overlay is placed in, in physical pixels.
struct ScreenArea {
  double x = 0, y = 0, w = 0, h = 0;
};

struct OverlayPoint {
  double x = 0, y = 0;
};

// The top-left corner for a placement name ("top-right", ..., "center"; any other text is
// "bottom-center"). The overlay's 160 x 44 and the margins 20 and 80 are used as they stand,
// whatever the monitor's scale.
OverlayPoint OverlayPosition(const ScreenArea& area, std::string_view position);

// Truncates toward zero and clamps to the 32-bit range; NaN gives 0.
std::int32_t ToPhysicalPixel(double value);

// The shortest decimal text that reads back as the same number, without exponent: 1920, 602.5.
std::string FormatPixels(double value);

// Places the overlay for a placement name and shows it, building it first (hidden: the page shows
// it) when it does not exist yet; fails with the shell's build error. HideOverlay hides it when
// it exists. Both report every step under "Overlay" as events and console records. Any thread
// but the main thread.
[[nodiscard]] Result<void> ShowOverlay(runtime::AppHandle& handle, std::string_view position);
void HideOverlay(runtime::AppHandle& handle);

}  // namespace talvex::desktop
