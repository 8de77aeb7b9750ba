// The keyboard-simulation facility, as the paste needs it: a session that presses and lets go of
// keys in the focused window.
#pragma once

#include <memory>

#include "base/result.h"

namespace talvex::dictation {

enum class Key { kControl, kV };

// One use of the keyboard-simulation facility. Destroying it lets go of every key it still holds.
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;
  [[nodiscard]] virtual Result<void> Press(Key key) = 0;
  [[nodiscard]] virtual Result<void> Release(Key key) = 0;
  // Presses and releases the key.
  [[nodiscard]] virtual Result<void> Click(Key key) = 0;
};

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Creates the facility with its default settings; fails with its text. Any thread.
  [[nodiscard]] virtual Result<std::unique_ptr<KeyboardSession>> Open() = 0;
};

// The process's real key sender (the window system's own).
KeySender& SystemKeySender();

}  // namespace talvex::dictation
