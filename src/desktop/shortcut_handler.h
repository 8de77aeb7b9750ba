// The dictation shortcuts: the handler that turns their presses and releases into events for the
// pages. The front end answers those events by starting and stopping recordings.
#pragma once

#include <string_view>

#include "base/event_sink.h"
#include "records/settings_fields.h"
#include "runtime/app_state.h"
#include "shortcut/global_shortcuts.h"

namespace talvex::desktop {

// The settings keys of the two stored shortcut texts.
inline constexpr std::string_view kToggleHotkeyKey = records::settings::kHotkeyToggle.column;
inline constexpr std::string_view kPushToTalkHotkeyKey =
    records::settings::kHotkeyPushToTalk.column;

// Called by the global-shortcut facility for every press and release of a registered chord, on
// the facility's thread. A press of the toggle chord emits hotkey_toggle; a press and a release
// of the push-to-talk chord emit hotkey_push_start and hotkey_push_stop. A chord held in both
// slots does both. Its log lines are events only.
void HandleShortcutEvent(EventSink& events, runtime::AppState& state,
                         const shortcut::Shortcut& fired, shortcut::ShortcutState fired_state);

}  // namespace talvex::desktop
