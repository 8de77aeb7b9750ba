// The work area of the monitor that the user is working on: the monitor nearest to the window
// that has the focus, less the panels and docks the desktop reserves on it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace talvex::window {

// A rectangle in physical pixels of the display.
struct PixelRect {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

class ActiveMonitorProbe {
 public:
  virtual ~ActiveMonitorProbe() = default;
  // Nothing when no window has the focus or its monitor cannot be read. Any thread.
  virtual std::optional<PixelRect> WorkAreaOfActiveWindow() = 0;
};

// The probe of this desktop (X11: _NET_ACTIVE_WINDOW, RandR monitors, _NET_WORKAREA); its
// answers are always nothing when there is no X11 display.
std::unique_ptr<ActiveMonitorProbe> MakeSystemActiveMonitorProbe();

// The monitor that contains the centre of `window`, else the one nearest to it; nothing when
// there are no monitors.
std::optional<PixelRect> NearestMonitor(const std::vector<PixelRect>& monitors,
                                        const PixelRect& window);

// The part of `monitor` inside the desktop's work area; the whole monitor when the work area is
// unknown or does not overlap it.
PixelRect WorkAreaOn(const PixelRect& monitor, const std::optional<PixelRect>& desktop_work_area);

}  // namespace talvex::window
