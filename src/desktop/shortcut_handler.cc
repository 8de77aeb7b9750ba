/*
 * Turns each shortcut event into front-end events by comparing the fired chord with the two chords
 * stored in the shared hotkey state. Every event is logged first, then the state is locked, and
 * only an unpoisoned, unsuspended state lets it go further.
 */
#include "desktop/shortcut_handler.h"

#include <fmt/format.h>

#include "base/events.h"
#include "base/log_bridge.h"

namespace talvex::desktop {

using shortcut::ShortcutState;

void HandleShortcutEvent(EventSink& events, runtime::AppState& state,
                         const shortcut::Shortcut& fired, ShortcutState fired_state) {
  EmitBackendLog(events, LogLevel::kDebug, "Hotkey",
                 fmt::format("Shortcut event: {} state={}", shortcut::ShortcutDebugText(fired),
                             shortcut::StateText(fired_state)));
  // The guard lives until the function returns, so both comparisons see the same pair of chords
  // and the emits happen while it is held.
  auto hotkeys = state.hotkeys.Lock();
  if (hotkeys.poisoned()) {
    EmitBackendLog(events, LogLevel::kError, "Hotkey", "Failed to lock hotkey state");
    return;
  }
  // A press the facility read before the chords were let go for a shortcut recording.
  if (hotkeys->suspended) return;
  // The release of the toggle chord matches nothing here, so one press and release toggles once.
  if (fired == hotkeys->toggle && fired_state == ShortcutState::kPressed) {
    EmitBackendLog(events, LogLevel::kInfo, "Hotkey", "Toggle hotkey pressed");
    events.Emit(events::kHotkeyToggle, nullptr);
  }
  if (fired == hotkeys->push_to_talk) {
    if (fired_state == ShortcutState::kPressed) {
      EmitBackendLog(events, LogLevel::kInfo, "Hotkey", "Push-to-talk START");
      events.Emit(events::kHotkeyPushStart, nullptr);
    } else {
      EmitBackendLog(events, LogLevel::kInfo, "Hotkey", "Push-to-talk STOP");
      events.Emit(events::kHotkeyPushStop, nullptr);
    }
  }
}

}  // namespace talvex::desktop
