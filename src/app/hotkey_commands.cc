// The bodies of update_hotkey and get_current_hotkeys.
#include <fmt/format.h>

#include "app/command_table.h"
#include "app/hotkeys.h"
#include "base/log_bridge.h"
#include "database/history.h"
#include "shortcut/global_shortcuts.h"

namespace talvex::app {
namespace {

// A missing facility gives the same kind of error as a refused registration, so UpdateHotkey needs
// only one failure path for both.
Result<void> RegisterChord(AppHandle& handle, const shortcut::Shortcut& chord) {
  if (handle.shortcuts == nullptr) return Fail("Global shortcuts are not available");
  return handle.shortcuts->Register(chord);
}

}  // namespace

Result<Json> UpdateHotkey(AppState& state, AppHandle& handle, std::string_view type, std::string_view text) {
  EventSink& events = *handle.events;
  Reportf(events, LogLevel::kInfo, "Hotkey", "Updating {} hotkey to: {}", type, text);
  // Parsed before any lock is taken or chord released, so a text that does not parse changes
  // nothing.
  ASSIGN_OR_RETURN(auto parsed, shortcut::ParseHotkey(text));
  // Held until the function returns: slot points into this state, and db is locked after it.
  ASSIGN_OR_RETURN(auto hotkeys, state.hotkeys.LockOrError());

  shortcut::Shortcut* slot = nullptr;
  std::string_view key;
  std::string_view word;
  if (type == "pushToTalk") {
    slot = &hotkeys->push_to_talk;
    key = kPushToTalkHotkeyKey;
    word = "push-to-talk";
  } else if (type == "toggle") {
    slot = &hotkeys->toggle;
    key = kToggleHotkeyKey;
    word = "toggle";
  } else {
    return Fail("Unknown hotkey type: {}", type);
  }

  // The old chord is let go first, but *slot keeps its value until the new one is registered, so
  // the failure path below can still restore it.
  if (handle.shortcuts != nullptr) handle.shortcuts->Unregister(*slot);
  shortcut::Shortcut chord = shortcut::MakeShortcut(parsed);
  auto registered = RegisterChord(handle, chord);
  if (!registered) {
    Reportf(events, LogLevel::kError, "Hotkey", "Failed to register {} hotkey: {}", word,
            registered.error().text());
    // Keep the old chord working rather than leaving the slot without one until the next start.
    (void)RegisterChord(handle, *slot);
    return Fail("Failed to register hotkey: {}", registered.error().text());
  }
  *slot = chord;

  ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
  // Stores the text as given, not a form rebuilt from the chord. A failed write only warns: the
  // new chord works for this run, and the next start reads whatever the settings still hold.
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

Result<Json> GetCurrentHotkeys(AppState& state, AppHandle& handle) {
  ASSIGN_OR_RETURN(auto db, state.db.LockOrError());
  // A failed read ends the command with its error; only a missing row takes the default. With just
  // a toggle row "Ctrl+Alt+D", the answer is toggle "Ctrl+Alt+D" and pushToTalk "Ctrl+Space".
  ASSIGN_OR_RETURN(auto toggle, database::GetSetting(*db, kToggleHotkeyKey));
  ASSIGN_OR_RETURN(auto push_to_talk, database::GetSetting(*db, kPushToTalkHotkeyKey));
  std::string toggle_text = toggle.value_or(std::string(kDefaultToggleHotkey));
  std::string push_text = push_to_talk.value_or(std::string(kDefaultPushToTalkHotkey));
  Reportf(*handle.events, LogLevel::kDebug, "Hotkey", "Loaded hotkeys from database: toggle={}, pushToTalk={}",
          toggle_text, push_text);
  Json answer = Json::object();
  answer["toggle"] = toggle_text;
  answer["pushToTalk"] = push_text;
  return answer;
}

}  // namespace talvex::app
