/*
 * Picks one monitor for a window and trims it to the desktop's usable area. Both functions are
 * plain arithmetic on rectangles and keep no state, so they run without a display. The caller
 * passes the result of the first to the second.
 */
#include "window/active_monitor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace talvex::window {

std::optional<PixelRect> NearestMonitor(const std::vector<PixelRect>& monitors,
                                        const PixelRect& window) {
  std::int64_t cx = window.x + window.width / 2;
  std::int64_t cy = window.y + window.height / 2;
  std::optional<PixelRect> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors) {
    // Squared distance from the centre to the monitor's rectangle; 0 inside it.
    std::int64_t dx = std::max<std::int64_t>({m.x - cx, 0, cx - (std::int64_t{m.x} + m.width - 1)});
    std::int64_t dy =
        std::max<std::int64_t>({m.y - cy, 0, cy - (std::int64_t{m.y} + m.height - 1)});
    std::int64_t distance = dx * dx + dy * dy;
    // The strict comparison keeps the earlier monitor on a tie. With 1920-wide monitors at x 0 and
    // 1920, a centre at x 2000 is 81 from the first and 0 from the second.
    if (distance < best_distance) {
      best_distance = distance;
      best = m;
    }
  }
  return best;
}

PixelRect WorkAreaOn(const PixelRect& monitor, const std::optional<PixelRect>& desktop_work_area) {
  if (!desktop_work_area) return monitor;
  const PixelRect& w = *desktop_work_area;
  int left = std::max(monitor.x, w.x);
  int top = std::max(monitor.y, w.y);
  int right = std::min(monitor.x + monitor.width, w.x + w.width);
  int bottom = std::min(monitor.y + monitor.height, w.y + w.height);
  if (right <= left || bottom <= top) return monitor;
  return PixelRect{left, top, right - left, bottom - top};
}

}  // namespace talvex::window
