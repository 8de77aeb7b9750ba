// The foreground-window probe: which window had the keyboard focus, and which program owns it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::window {

inline constexpr std::string_view kNoActiveWindow = "No active window";

struct ActiveWindowInfo {
  std::string title;         // the caption, at most 511 UTF-16 units; empty without a caption
  std::string process_name;  // the owning program's file name; empty when it cannot be found
  bool operator==(const ActiveWindowInfo&) const = default;
};

class ForegroundWindowProbe {
 public:
  virtual ~ForegroundWindowProbe() = default;
  // The focused window, or "No active window". Any other failure only leaves process_name empty.
  // Any thread; takes no lock.
  [[nodiscard]] virtual Result<ActiveWindowInfo> GetForegroundWindow() = 0;
};

// The caption as stored: cut after 511 UTF-16 units (a surrogate pair cut in half becomes
// U+FFFD), invalid UTF-8 replaced by U+FFFD.
std::string CaptionFromUtf8(std::string_view text);

// The last component of an executable path (the whole path when it has no separator).
std::string ProcessNameFromPath(std::string_view path, char separator);

// The process's real probe (the window system's own).
ForegroundWindowProbe& SystemForegroundWindowProbe();

}  // namespace talvex::window
