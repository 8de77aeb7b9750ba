/*
 * Places, shows and hides the overlay window. ShowOverlay finds a screen rectangle, works out the
 * top-left corner in doubles, cuts it to whole pixels, then either moves and shows the existing
 * window or builds a hidden one and only positions it. The window itself is the only state kept
 * between calls: its label is looked up in the shell each time.
 */
#include "desktop/overlay.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/log_bridge.h"
#include "shell/shell.h"

namespace talvex::desktop {
namespace {

// Fixed pixel sizes: the margin keeps the overlay off the top and the sides, and the larger gap
// applies to the bottom placements.
constexpr double kWidth = 160;
constexpr double kHeight = 44;
constexpr double kMargin = 20;
constexpr double kBottomGap = 80;

// The event sink is dereferenced unchecked, so it must be set, whereas the functions here accept a
// null shell or active monitor.
void Log(runtime::AppHandle& handle, const std::string& message) {
  Report(*handle.events, LogLevel::kInfo, "Overlay", message);
}

// Where to place the overlay: the work area of the active window's monitor, else the whole
// primary monitor (asked through window "main"), else a 1920 x 1080 screen at the origin.
ScreenArea FindScreenArea(runtime::AppHandle& handle) {
  // Each source may be absent or give no answer, and then control falls through to the next one,
  // so an area always results.
  if (handle.active_monitor != nullptr) {
    if (auto work = handle.active_monitor->WorkAreaOfActiveWindow()) {
      ScreenArea area{static_cast<double>(work->x), static_cast<double>(work->y),
                      static_cast<double>(work->width), static_cast<double>(work->height)};
      Log(handle,
          fmt::format("Active monitor work area: origin=({},{}), size={}x{}", FormatPixels(area.x),
                      FormatPixels(area.y), FormatPixels(area.w), FormatPixels(area.h)));
      return area;
    }
  }
  if (handle.shell != nullptr && handle.shell->HasWindow("main")) {
    if (auto primary = handle.shell->PrimaryMonitor()) {
      return ScreenArea{static_cast<double>(primary->x), static_cast<double>(primary->y),
                        static_cast<double>(static_cast<std::uint32_t>(primary->width)),
                        static_cast<double>(static_cast<std::uint32_t>(primary->height))};
    }
  }
  return ScreenArea{0, 0, 1920, 1080};
}

}  // namespace

config::WindowConfig OverlayWindowConfig() {
  config::WindowConfig window;
  window.label = std::string(kOverlayLabel);
  window.url = "index.html?window=overlay";
  window.title = "Recording";
  window.width = kWidth;
  window.height = kHeight;
  window.resizable = false;
  window.decorations = false;
  window.always_on_top = true;
  window.always_on_bottom = false;
  window.skip_taskbar = true;
  window.transparent = true;
  window.shadow = false;
  window.focus = false;
  // Not even a click may move the keyboard focus away from the window the text is for.
  window.focusable = false;
  // A new window has no position yet, so it starts hidden and ShowOverlay moves it first.
  window.visible = false;
  return window;
}

Result<void> BuildOverlayWindow(runtime::AppHandle& handle) {
  if (handle.shell == nullptr) return Fail("no window shell");
  return handle.shell->CreateWindow(OverlayWindowConfig());
}

// The area's origin is added to every coordinate, so the result also fits a monitor that does not
// start at 0,0. For 1920 x 1080 at the origin, center_x is 880, right_x 1740, top_y 20 and
// bottom_y 956.
OverlayPoint OverlayPosition(const ScreenArea& a, std::string_view position) {
  const double center_x = a.x + (a.w - kWidth) * 0.5;
  const double right_x = a.x + a.w - kWidth - kMargin;
  const double left_x = a.x + kMargin;
  const double top_y = a.y + kMargin;
  const double bottom_y = a.y + a.h - kHeight - kBottomGap;
  if (position == "center") return {center_x, a.y + (a.h - kHeight) * 0.5};
  if (position == "top-left") return {left_x, top_y};
  if (position == "top-right") return {right_x, top_y};
  if (position == "top-center") return {center_x, top_y};
  if (position == "bottom-left") return {left_x, bottom_y};
  if (position == "bottom-right") return {right_x, bottom_y};
  return {center_x, bottom_y};
}

std::int32_t ToPhysicalPixel(double value) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because converting a double outside the integer's range
  // is undefined behaviour.
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

std::string FormatPixels(double value) {
  // Whole numbers below 1e15 in size fit a long long and print without a fraction, so 1920.0 gives
  // 1920.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return fmt::format("{}", static_cast<long long>(value));
  }
  std::string text = fmt::format("{}", value);  // shortest form that reads back the same
  // Infinities and NaN leave here too, since their texts contain no letter e.
  if (text.find_first_of("eE") == std::string::npos) return text;
  // Very large or small: write all the digits out instead of an exponent.
  text = fmt::format("{:.17f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // Stripping zeros stops at the decimal point, so the zeros of the whole part survive: 1e20 ends
  // as a 1 and twenty zeros once the bare point is removed.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

Result<void> ShowOverlay(runtime::AppHandle& handle, std::string_view position) {
  Log(handle, fmt::format("Showing overlay at position: {}", position));
  // The area is looked up anew on each call, so the overlay follows the active window to another
  // monitor.
  ScreenArea area = FindScreenArea(handle);
  Log(handle, fmt::format("Screen: origin=({},{}), size={}x{}", FormatPixels(area.x),
                          FormatPixels(area.y), FormatPixels(area.w), FormatPixels(area.h)));
  OverlayPoint point = OverlayPosition(area, position);
  Log(handle,
      fmt::format("Overlay position: ({}, {})", FormatPixels(point.x), FormatPixels(point.y)));
  // A centred overlay on an area 1365 wide starting at 0 gets x = 602.5, which becomes 602. The
  // callbacks below capture these integers by value.
  int x = ToPhysicalPixel(point.x);
  int y = ToPhysicalPixel(point.y);

  if (handle.shell == nullptr) return Fail("no window shell");
  if (handle.shell->HasWindow(kOverlayLabel)) {
    // The position is set before Show, so a hidden overlay does not appear at its old place first.
    handle.shell->WithWindow(std::string(kOverlayLabel), [x, y](shell::PlatformWindow& window) {
      window.SetPosition(x, y);
      window.Show();
    });
    Log(handle, "Existing overlay repositioned and shown");
  } else {
    // Building comes first because the positioning below needs an existing window; a failed build
    // returns before it.
    RETURN_IF_ERROR(BuildOverlayWindow(handle));
    handle.shell->WithWindow(std::string(kOverlayLabel),
                             [x, y](shell::PlatformWindow& window) { window.SetPosition(x, y); });
    Log(handle, "Overlay window created (hidden, waiting for frontend to show)");
  }
  return Ok();
}

void HideOverlay(runtime::AppHandle& handle) {
  Log(handle, "Hiding overlay");
  // Without a shell there is nothing to hide, so this is no error here, unlike in ShowOverlay.
  if (handle.shell != nullptr) {
    handle.shell->WithWindow(std::string(kOverlayLabel),
                             [](shell::PlatformWindow& window) { window.Hide(); });
  }
}

}  // namespace talvex::desktop
