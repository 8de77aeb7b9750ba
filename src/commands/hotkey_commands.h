// The bodies of the shortcut commands: update_hotkey, set_hotkeys_suspended and
// get_current_hotkeys. They run on the command thread.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"

namespace talvex::commands {

// update_hotkey: moves one slot ("toggle" or "pushToTalk") to the chord of `text`, registers it
// and stores the text. When the new chord cannot be registered the old one is registered again,
// the slot and the setting stay as they were, and the answer is "Failed to register hotkey: {}".
// Holds hotkeys, then db, as the lock order says. Reports under "Hotkey".
[[nodiscard]] Result<Json> UpdateHotkey(runtime::AppState& state, runtime::AppHandle& handle,
                                        std::string_view type, std::string_view text);

// set_hotkeys_suspended: `suspended` lets both chords go (a shortcut is being recorded in the
// page, which must get every key); false registers them again. Setting the state it is already
// in does nothing. A chord that cannot be registered again is logged and the answer is still
// null: the slot keeps it, as at start-up. Reports under "Hotkey".
[[nodiscard]] Result<Json> SetHotkeysSuspended(runtime::AppState& state, runtime::AppHandle& handle,
                                               bool suspended);

// get_current_hotkeys: the two stored texts {"toggle", "pushToTalk"}, defaults for missing rows.
[[nodiscard]] Result<Json> GetCurrentHotkeys(runtime::AppState& state, runtime::AppHandle& handle);

}  // namespace talvex::commands
