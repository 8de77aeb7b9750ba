// The fields of the settings record as the program's settings table (one row a field, keyed by
// the snake_case name), its settings JSON and the sync push (keyed by the camelCase name) and the
// account server's reader of that push spell them. The spellings are fixed: stored databases,
// the pages and the peer rely on them.
#pragma once

#include <string_view>
#include <tuple>

#include "base/field_table.h"

namespace talvex::records::settings {

inline constexpr fields::Name kHotkeyPushToTalk{"hotkey_push_to_talk", "hotkeyPushToTalk"};
inline constexpr fields::Name kHotkeyToggle{"hotkey_toggle", "hotkeyToggle"};
inline constexpr fields::Name kWhisperModel{"whisper_model", "whisperModel"};
inline constexpr fields::Name kLlmCleanupEnabled{"llm_cleanup_enabled", "llmCleanupEnabled"};
inline constexpr fields::Name kLlmProvider{"llm_provider", "llmProvider"};
inline constexpr fields::Name kGroqApiKey{"groq_api_key", "groqApiKey"};
inline constexpr fields::Name kOverlayPosition{"overlay_position", "overlayPosition"};
inline constexpr fields::Name kOverlayDurationMs{"overlay_duration_ms", "overlayDurationMs"};
inline constexpr fields::Name kAutoStart{"auto_start", "autoStart"};

// The field table over a struct whose members carry these names, in record order: the order of
// the JSON keys, of the array form and of the rows a store writes.
template <typename Record>
constexpr auto SettingsFields() {
  return std::tuple{
      fields::Field{kHotkeyPushToTalk, &Record::hotkey_push_to_talk},
      fields::Field{kHotkeyToggle, &Record::hotkey_toggle},
      fields::Field{kWhisperModel, &Record::whisper_model},
      fields::Field{kLlmCleanupEnabled, &Record::llm_cleanup_enabled},
      fields::Field{kLlmProvider, &Record::llm_provider},
      fields::Field{kGroqApiKey, &Record::groq_api_key},
      fields::Field{kOverlayPosition, &Record::overlay_position},
      fields::Field{kOverlayDurationMs, &Record::overlay_duration_ms},
      fields::Field{kAutoStart, &Record::auto_start},
  };
}

// The API key is the record's one secret: protected at rest, left out of the sync push, refused
// by the server.
template <typename Field>
constexpr bool IsApiKey(const Field& field) {
  return std::string_view(field.column()) == kGroqApiKey.column;
}

}  // namespace talvex::records::settings
