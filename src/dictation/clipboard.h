// The clipboard and the keyboard-simulation facility, as the paste needs them, and the error
// type of the paste commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace talvex::dictation {

// Puts a text on the system clipboard as its text content, replacing what it held. The text stays
// available to every program that asks for it until another program takes the clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fails with the facility's text. Any thread.
  [[nodiscard]] virtual Result<void> SetText(std::string_view text) = 0;
};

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

struct ClipboardError {
  enum class Kind { kAccess, kSimulate };
  Kind kind;
  std::string cause;
  // "Failed to access clipboard: {}" or "Failed to simulate keyboard: {}".
  std::string Text() const;
};

// The process's real facilities (the window system's own).
Clipboard& SystemClipboard();
KeySender& SystemKeySender();

}  // namespace talvex::dictation
