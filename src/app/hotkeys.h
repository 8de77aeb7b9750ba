// The dictation shortcuts: the handler that turns their presses and releases into events for the
// pages. The front end answers those events by starting and stopping recordings.
#pragma once

#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/event_sink.h"
#include "shortcut/global_shortcuts.h"

namespace talvex::app {

inline constexpr std::string_view kDefaultToggleHotkey = "Ctrl+Alt+Space";
inline constexpr std::string_view kDefaultPushToTalkHotkey = "Ctrl+Space";
// The settings keys of the two stored shortcut texts.
inline constexpr std::string_view kToggleHotkeyKey = "hotkey_toggle";
inline constexpr std::string_view kPushToTalkHotkeyKey = "hotkey_push_to_talk";

// Called by the global-shortcut facility for every press and release of a registered chord, on
// the facility's thread. A press of the toggle chord emits hotkey_toggle; a press and a release
// of the push-to-talk chord emit hotkey_push_start and hotkey_push_stop. A chord held in both
// slots does both. Its log lines are events only.
void HandleShortcutEvent(EventSink& events, AppState& state, const shortcut::Shortcut& fired,
                         shortcut::ShortcutState fired_state);

// update_hotkey: moves one slot ("toggle" or "pushToTalk") to the chord of `text`, registers it
// and stores the text. When the new chord cannot be registered the old one is registered again,
// the slot and the setting stay as they were, and the answer is "Failed to register hotkey: {}".
// Holds hotkeys, then db, as the lock order says. Reports under "Hotkey".
[[nodiscard]] Result<Json> UpdateHotkey(AppState& state, AppHandle& handle, std::string_view type,
                                        std::string_view text);

// set_hotkeys_suspended: `suspended` lets both chords go (a shortcut is being recorded in the
// page, which must get every key); false registers them again. Setting the state it is already
// in does nothing. A chord that cannot be registered again is logged and the answer is still
// null: the slot keeps it, as at start-up. Reports under "Hotkey".
[[nodiscard]] Result<Json> SetHotkeysSuspended(AppState& state, AppHandle& handle, bool suspended);

// get_current_hotkeys: the two stored texts {"toggle", "pushToTalk"}, defaults for missing rows.
[[nodiscard]] Result<Json> GetCurrentHotkeys(AppState& state, AppHandle& handle);

}  // namespace talvex::app
