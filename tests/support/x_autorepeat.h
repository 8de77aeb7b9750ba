// The X server's key autorepeat as its XKB controls set it: whether held keys repeat, after how
// long and how often. Tests that hold a key to see repeats filtered hold it for a time drawn
// from these, not for a guess.
#pragma once

#include <chrono>

#include "base/result.h"

namespace talvex::testing {

struct Autorepeat {
  bool enabled = false;
  std::chrono::milliseconds delay{0};     // from the press to the first repeat
  std::chrono::milliseconds interval{0};  // between repeats
};

// Reads the core keyboard's autorepeat from the server at $DISPLAY.
Result<Autorepeat> ReadAutorepeat();

}  // namespace talvex::testing
