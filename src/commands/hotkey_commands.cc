/*
 * Changes, pauses and reports the two global shortcuts, toggle and push-to-talk. The chords in use
 * live in state.hotkeys beside a suspended flag, and their texts are kept as settings rows in the
 * database. UpdateHotkey and SetHotkeysSuspended hold the hotkeys lock while they register and
 * unregister, so a pause cannot fall in the middle of a change. GetCurrentHotkeys reads only the
 * database.
 */
#include "commands/hotkey_commands.h"

#include <fmt/format.h>

#include "base/log_bridge.h"
#include "commands/command_table.h"
#include "database/history.h"
#include "desktop/shortcut_handler.h"
#include "settings/settings.h"
#include "shortcut/global_shortcuts.h"

namespace talvex::commands {
namespace {

// Missing shortcut support becomes an ordinary error, so callers handle it the same way as a chord
// that was refused.
Result<void> RegisterChord(runtime::AppHandle& handle, const shortcut::Shortcut& chord) {
  if (handle.shortcuts == nullptr) return Fail("Global shortcuts are not available");
  return handle.shortcuts->Register(chord);
}

// While the chords are let go, a new one is tried the way it would meet the system: with the other
// slot's chord held as well (so the two cannot end up the same), then both are let go again.
Result<void> TryWhileSuspended(runtime::AppHandle& handle, const shortcut::Shortcut& chord,
                               const shortcut::Shortcut& other) {
  // The other chord may itself be refused. The trial still goes on, and only what was really
  // registered is let go afterwards.
  const bool other_held = RegisterChord(handle, other).has_value();
  auto registered = RegisterChord(handle, chord);
  // Success proves that handle.shortcuts is not null, so it needs no check here.
  if (registered) handle.shortcuts->Unregister(chord);
  if (other_held) handle.shortcuts->Unregister(other);
  return registered;
}

}  // namespace

Result<Json> SetHotkeysSuspended(runtime::AppState& state, runtime::AppHandle& handle,
                                 bool suspended) {
  EventSink& events = *handle.events;
  ASSIGN_OR_RETURN(auto hotkeys, state.hotkeys.LockOrError());
  // Without this, a repeated resume would try to register chords that are already held.
  if (hotkeys->suspended == suspended) return Json(nullptr);
  hotkeys->suspended = suspended;
  if (suspended) {
    if (handle.shortcuts != nullptr) {
      handle.shortcuts->Unregister(hotkeys->toggle);
      handle.shortcuts->Unregister(hotkeys->push_to_talk);
    }
    Report(events, LogLevel::kInfo, "Hotkey",
           "Global shortcuts paused while a new shortcut is recorded");
    return Json(nullptr);
  }
  const std::pair<const shortcut::Shortcut*, std::string_view> slots[] = {
      {&hotkeys->toggle, "toggle"}, {&hotkeys->push_to_talk, "push-to-talk"}};
  // A refused chord does not end the loop, so a clash on toggle still leaves push-to-talk
  // registered again.
  for (const auto& [chord, word] : slots) {
    if (auto registered = RegisterChord(handle, *chord); !registered) {
      Reportf(events, LogLevel::kError, "Hotkey", "Failed to register {} hotkey: {}", word,
              registered.error().text());
    }
  }
  Report(events, LogLevel::kInfo, "Hotkey", "Global shortcuts resumed");
  return Json(nullptr);
}

Result<Json> UpdateHotkey(runtime::AppState& state, runtime::AppHandle& handle,
                          std::string_view type, std::string_view text) {
  EventSink& events = *handle.events;
  Reportf(events, LogLevel::kInfo, "Hotkey", "Updating {} hotkey to: {}", type, text);
  // Parsing comes before the lock and before any chord is let go, so a text that cannot be read
  // changes nothing.
  ASSIGN_OR_RETURN(auto parsed, shortcut::ParseHotkey(text));
  ASSIGN_OR_RETURN(auto hotkeys, state.hotkeys.LockOrError());

  shortcut::Shortcut* slot = nullptr;
  std::string_view key;
  std::string_view word;
  if (type == "pushToTalk") {
    slot = &hotkeys->push_to_talk;
    key = desktop::kPushToTalkHotkeyKey;
    word = "push-to-talk";
  } else if (type == "toggle") {
    slot = &hotkeys->toggle;
    key = desktop::kToggleHotkeyKey;
    word = "toggle";
  } else {
    // Also returns before the old chord is unregistered, so an unknown type leaves both slots
    // working.
    return Fail("Unknown hotkey type: {}", type);
  }

  // The old chord goes first, so that setting a slot to the chord it already has does not clash
  // with itself.
  if (handle.shortcuts != nullptr) handle.shortcuts->Unregister(*slot);
  shortcut::Shortcut chord = shortcut::MakeShortcut(parsed);
  // The slot that is not being changed: for type "toggle" this is push_to_talk. Only the trial
  // made while suspended uses it.
  const shortcut::Shortcut& other =
      slot == &hotkeys->toggle ? hotkeys->push_to_talk : hotkeys->toggle;
  auto registered =
      hotkeys->suspended ? TryWhileSuspended(handle, chord, other) : RegisterChord(handle, chord);
  if (!registered) {
    Reportf(events, LogLevel::kError, "Hotkey", "Failed to register {} hotkey: {}", word,
            registered.error().text());
    // Keep the old chord working rather than leaving the slot without one until the next start.
    if (!hotkeys->suspended) (void)RegisterChord(handle, *slot);
    return Fail("Failed to register hotkey: {}", registered.error().text());
  }
  *slot = chord;

  ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
  // A failed write is only a warning, because the new chord is already in its slot; the command
  // still answers null.
  auto persisted = database::SetSetting(*db, key, text);
  if (persisted) {
    Reportf(events, LogLevel::kInfo, "Hotkey", "Persisted {} hotkey to database: {}", word, text);
  } else {
    Reportf(events, LogLevel::kWarn, "Hotkey", "Failed to persist hotkey to database: {}",
            persisted.error().text());
  }
  Reportf(events, LogLevel::kInfo, "Hotkey", "Registered new {} hotkey: {}", word, text);
  return Json(nullptr);
}

// Answers the stored texts, not the chords in state.hotkeys, so it does not take that lock.
Result<Json> GetCurrentHotkeys(runtime::AppState& state, runtime::AppHandle& handle) {
  ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
  ASSIGN_OR_RETURN(auto toggle, database::GetSetting(*db, desktop::kToggleHotkeyKey));
  ASSIGN_OR_RETURN(auto push_to_talk, database::GetSetting(*db, desktop::kPushToTalkHotkeyKey));
  // The default stands in only for a missing row; a row that holds an empty text is answered as it
  // is.
  std::string toggle_text = toggle.value_or(std::string(settings::kDefaultToggleHotkey));
  std::string push_text = push_to_talk.value_or(std::string(settings::kDefaultPushToTalkHotkey));
  Reportf(*handle.events, LogLevel::kDebug, "Hotkey",
          "Loaded hotkeys from database: toggle={}, pushToTalk={}", toggle_text, push_text);
  Json answer = Json::object();
  answer["toggle"] = toggle_text;
  answer["pushToTalk"] = push_text;
  return answer;
}

}  // namespace talvex::commands
