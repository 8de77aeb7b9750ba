/*
 * Carries out paste and copy on one shared path: take the lock, write the clipboard and, for a
 * paste, send the keystrokes. The inner functions return a ClipboardError that records which stage
 * failed; PasteText and CopyToClipboard turn it into text, log it and pass it to their caller.
 */
#include "dictation/paste.h"

#include <chrono>
#include <thread>

#include "base/log_bridge.h"
#include "dictation/errors.h"

namespace talvex::dictation {
namespace {

constexpr auto kClipboardSettle = std::chrono::milliseconds(50);

ClipboardError Simulate(const Error& error) {
  return ClipboardError{ClipboardError::Kind::kSimulate, error.text()};
}

// Steps 2 and 3 of both commands: the lock, and the one-time initialisation line.
Result<Guarded<bool>::Access> TakeClipboard(Guarded<bool>& clipboard_ready, EventSink& events) {
  ASSIGN_OR_RETURN(auto ready, clipboard_ready.LockOrError());
  if (!*ready) {
    Report(events, LogLevel::kDebug, kClipboardCategory, "Initializing clipboard manager");
    *ready = true;
  }
  // Hands the held lock to the caller instead of releasing it; the command's `ready` then keeps it
  // until that command returns.
  return Result<Guarded<bool>::Access>(std::move(ready));
}

}  // namespace

std::string ClipboardError::Text() const {
  return (kind == Kind::kAccess ? "Failed to access clipboard: "
                                : "Failed to simulate keyboard: ") +
         cause;
}

Result<void, ClipboardError> SetClipboardText(Clipboard& clipboard, std::string_view text) {
  if (auto set = clipboard.SetText(text); !set) {
    return tl::unexpected(ClipboardError{ClipboardError::Kind::kAccess, set.error().text()});
  }
  return {};
}

Result<void, ClipboardError> PasteViaClipboard(Clipboard& clipboard, KeySender& keys,
                                               std::string_view text) {
  // Stopping here matters: Ctrl+V after a failed write could paste whatever the clipboard held
  // before.
  if (auto set = SetClipboardText(clipboard, text); !set) return set;
  std::this_thread::sleep_for(kClipboardSettle);
  auto session = keys.Open();
  if (!session) return tl::unexpected(Simulate(session.error()));
  // Control has to stay down across the click of V, otherwise the window receives a plain "v".
  if (auto r = (*session)->Press(Key::kControl); !r) return tl::unexpected(Simulate(r.error()));
  if (auto r = (*session)->Click(Key::kV); !r) return tl::unexpected(Simulate(r.error()));
  if (auto r = (*session)->Release(Key::kControl); !r) return tl::unexpected(Simulate(r.error()));
  return {};
}

Result<void> PasteText(Guarded<bool>& clipboard_ready, Clipboard& clipboard, KeySender& keys,
                       EventSink& events, std::string_view text) {
  Reportf(events, LogLevel::kInfo, kClipboardCategory, "Pasting text: {} chars", text.size());
  // `ready` is not read again, but it must stay a named local: dropping it early would let another
  // command replace the clipboard text before Ctrl+V is sent.
  ASSIGN_OR_RETURN(auto ready, TakeClipboard(clipboard_ready, events));
  if (auto pasted = PasteViaClipboard(clipboard, keys, text); !pasted) {
    // The caller gets this text bare, for example "Failed to access clipboard: busy", while the
    // log line puts "Failed to paste text: " before it.
    const std::string error = pasted.error().Text();
    Reportf(events, LogLevel::kError, kClipboardCategory, "Failed to paste text: {}", error);
    return Fail(error);
  }
  Report(events, LogLevel::kInfo, kClipboardCategory, "Text pasted successfully");
  return Ok();
}

Result<void> CopyToClipboard(Guarded<bool>& clipboard_ready, Clipboard& clipboard,
                             EventSink& events, std::string_view text) {
  Reportf(events, LogLevel::kInfo, kClipboardCategory, "Copying to clipboard: {} chars",
          text.size());
  ASSIGN_OR_RETURN(auto ready, TakeClipboard(clipboard_ready, events));
  if (auto copied = SetClipboardText(clipboard, text); !copied) {
    const std::string error = copied.error().Text();
    Reportf(events, LogLevel::kError, kClipboardCategory, "Failed to copy to clipboard: {}", error);
    return Fail(error);
  }
  Report(events, LogLevel::kInfo, kClipboardCategory, "Text copied to clipboard successfully");
  return Ok();
}

}  // namespace talvex::dictation
