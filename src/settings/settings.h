// Settings: the user's settings record, its enums and their wire texts, and its JSON forms.
//
// The record is a plain value; storing it in the database is done by database/settings_store.h.
// Everything here is pure and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace talvex::settings {

enum class WhisperModel { kAuto, kTiny, kBase, kSmall, kMedium, kTurbo, kLarge };
enum class OverlayPosition {
  kTopRight,
  kTopLeft,
  kTopCenter,
  kBottomRight,
  kBottomLeft,
  kBottomCenter,
  kCenter
};
enum class LLMProvider { kNone, kLocal, kGroq };

// The wire texts of each enum, in declaration order: the same texts in JSON, in the database and
// in error messages. Each table is used both ways (EnumText / ParseEnum).
inline constexpr std::array<std::string_view, 7> kWhisperModelTexts = {
    "auto", "tiny", "base", "small", "medium", "turbo", "large"};
inline constexpr std::array<std::string_view, 7> kOverlayPositionTexts = {
    "top-right",   "top-left",      "top-center", "bottom-right",
    "bottom-left", "bottom-center", "center"};
inline constexpr std::array<std::string_view, 3> kLLMProviderTexts = {"none", "local", "groq"};

template <typename E>
constexpr std::span<const std::string_view> EnumTexts();
template <>
constexpr std::span<const std::string_view> EnumTexts<WhisperModel>() {
  return kWhisperModelTexts;
}
template <>
constexpr std::span<const std::string_view> EnumTexts<OverlayPosition>() {
  return kOverlayPositionTexts;
}
template <>
constexpr std::span<const std::string_view> EnumTexts<LLMProvider>() {
  return kLLMProviderTexts;
}

template <typename E>
constexpr std::string_view EnumText(E value) {
  return EnumTexts<E>()[static_cast<std::size_t>(value)];
}

// Exact match: case, spacing and hyphens count.
template <typename E>
constexpr std::optional<E> ParseEnum(std::string_view text) {
  const auto texts = EnumTexts<E>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The two dictation shortcuts of a new settings record, also what the program registers where the
// stored text is missing or does not parse.
inline constexpr std::string_view kDefaultPushToTalkHotkey = "Ctrl+Space";
inline constexpr std::string_view kDefaultToggleHotkey = "Ctrl+Alt+Space";

struct Settings {
  std::string hotkey_push_to_talk{kDefaultPushToTalkHotkey};
  std::string hotkey_toggle{kDefaultToggleHotkey};
  WhisperModel whisper_model = WhisperModel::kAuto;
  bool llm_cleanup_enabled = false;
  LLMProvider llm_provider = LLMProvider::kNone;
  std::string groq_api_key;  // a secret: never logged
  OverlayPosition overlay_position = OverlayPosition::kBottomCenter;
  std::uint32_t overlay_duration_ms = 3000;
  bool auto_start = false;

  bool operator==(const Settings&) const = default;
};

// The JSON object of the record: nine lowerCamelCase keys in record order, the API key in clear.
// Its compact text (DumpJson) is the answer of get_settings.
Json ToJson(const Settings& settings);

// Reads the record from a JSON value (an object of the nine keys, or an array of the nine values
// in record order). On failure answers the reader's reason, for example "missing field
// `autoStart`" or "unknown variant `middle`, expected one of `top-right`, ...".
Result<Settings> FromJson(const Json& value);

// The stored forms of single fields, as the settings table keeps them.
// An enum is stored as its JSON string text ("\"base\"").
template <typename E>
std::string StoredEnumText(E value) {
  return "\"" + std::string(EnumText(value)) + "\"";
}
// Reads a stored enum value: one complete JSON value, a string holding one of the texts or the
// one-key object form {"text": null}, optionally surrounded by JSON white space.
std::optional<std::size_t> ParseStoredEnumIndex(std::string_view stored,
                                                std::span<const std::string_view> texts);
template <typename E>
std::optional<E> ParseStoredEnum(std::string_view stored) {
  auto index = ParseStoredEnumIndex(stored, EnumTexts<E>());
  if (!index) return std::nullopt;
  return static_cast<E>(*index);
}
// True exactly for "true".
bool ParseStoredBool(std::string_view stored);
std::string StoredBoolText(bool value);
// An optional "+", then one or more ASCII digits, nothing else, at most 4294967295.
std::optional<std::uint32_t> ParseStoredU32(std::string_view stored);

}  // namespace talvex::settings
