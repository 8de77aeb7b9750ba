// The clipboard, as the paste needs it, and the error type of the paste commands.
#pragma once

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

struct ClipboardError {
  enum class Kind { kAccess, kSimulate };
  Kind kind;
  std::string cause;
  // "Failed to access clipboard: {}" or "Failed to simulate keyboard: {}".
  std::string Text() const;
};

// The process's real clipboard (the window system's own).
Clipboard& SystemClipboard();

}  // namespace talvex::dictation
