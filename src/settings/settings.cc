#include "settings/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace talvex::settings {
namespace {

// The field names of the JSON forms, in record order.
constexpr std::array<std::string_view, 9> kFieldNames = {
    "hotkeyPushToTalk", "hotkeyToggle",    "whisperModel",      "llmCleanupEnabled", "llmProvider",
    "groqApiKey",       "overlayPosition", "overlayDurationMs", "autoStart"};

std::string Describe(const Json& value) { return DescribeJsonValue(value, FloatText::kShortest); }

tl::unexpected<Error> InvalidType(const Json& value, std::string_view expected) {
  return Fail("invalid type: {}, expected {}", Describe(value), expected);
}

std::string OneOf(std::span<const std::string_view> texts) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

Result<std::string> ReadText(const Json& value) {
  if (!value.is_string()) return InvalidType(value, "a string");
  return value.get<std::string>();
}

Result<bool> ReadBool(const Json& value) {
  if (!value.is_boolean()) return InvalidType(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint32_t> ReadU32(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > kMax)
      return Fail("invalid value: {}, expected u32", Describe(value));
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > static_cast<std::int64_t>(kMax)) {
      return Fail("invalid value: {}, expected u32", Describe(value));
    }
    return static_cast<std::uint32_t>(v);
  }
  return InvalidType(value, "u32");
}

Result<std::size_t> VariantIndex(const std::string& text, std::span<const std::string_view> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return Fail("unknown variant `{}`, expected {}", text, OneOf(texts));
}

// An enum value: its text as a string, or an object with exactly one key, the text, holding null.
Result<std::size_t> ReadEnumIndex(const Json& value, std::span<const std::string_view> texts) {
  if (value.is_string()) return VariantIndex(value.get<std::string>(), texts);
  if (value.is_object()) {
    if (value.size() != 1) return Fail("invalid value: map, expected map with a single key");
    ASSIGN_OR_RETURN(auto index, VariantIndex(value.begin().key(), texts));
    if (!value.begin().value().is_null()) return InvalidType(value.begin().value(), "unit variant");
    return index;
  }
  return InvalidType(value, "string or map");
}

template <typename E>
Result<E> ReadEnum(const Json& value) {
  ASSIGN_OR_RETURN(auto index, ReadEnumIndex(value, EnumTexts<E>()));
  return static_cast<E>(index);
}

// Reads field `index` of the record from `value` into `out`.
Result<void> ReadField(std::size_t index, const Json& value, Settings& out) {
  switch (index) {
    case 0: {
      ASSIGN_OR_RETURN(out.hotkey_push_to_talk, ReadText(value));
      return Ok();
    }
    case 1: {
      ASSIGN_OR_RETURN(out.hotkey_toggle, ReadText(value));
      return Ok();
    }
    case 2: {
      ASSIGN_OR_RETURN(out.whisper_model, ReadEnum<WhisperModel>(value));
      return Ok();
    }
    case 3: {
      ASSIGN_OR_RETURN(out.llm_cleanup_enabled, ReadBool(value));
      return Ok();
    }
    case 4: {
      ASSIGN_OR_RETURN(out.llm_provider, ReadEnum<LLMProvider>(value));
      return Ok();
    }
    case 5: {
      ASSIGN_OR_RETURN(out.groq_api_key, ReadText(value));
      return Ok();
    }
    case 6: {
      ASSIGN_OR_RETURN(out.overlay_position, ReadEnum<OverlayPosition>(value));
      return Ok();
    }
    case 7: {
      ASSIGN_OR_RETURN(out.overlay_duration_ms, ReadU32(value));
      return Ok();
    }
    default: {
      ASSIGN_OR_RETURN(out.auto_start, ReadBool(value));
      return Ok();
    }
  }
}

}  // namespace

Json ToJson(const Settings& s) {
  Json out = Json::object();
  out["hotkeyPushToTalk"] = s.hotkey_push_to_talk;
  out["hotkeyToggle"] = s.hotkey_toggle;
  out["whisperModel"] = EnumText(s.whisper_model);
  out["llmCleanupEnabled"] = s.llm_cleanup_enabled;
  out["llmProvider"] = EnumText(s.llm_provider);
  out["groqApiKey"] = s.groq_api_key;
  out["overlayPosition"] = EnumText(s.overlay_position);
  out["overlayDurationMs"] = s.overlay_duration_ms;
  out["autoStart"] = s.auto_start;
  return out;
}

Result<Settings> FromJson(const Json& value) {
  Settings out;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < kFieldNames.size(); ++i) {
      RETURN_IF_ERROR(ReadField(i, value[i], out));
    }
    if (value.size() < kFieldNames.size()) {
      return Fail("invalid length {}, expected struct Settings with 9 elements", value.size());
    }
    if (value.size() > kFieldNames.size()) {
      return Fail("invalid length {}, expected fewer elements in array", value.size());
    }
    return out;
  }
  if (!value.is_object()) return InvalidType(value, "struct Settings");
  std::array<bool, kFieldNames.size()> seen{};
  // Keys are read in the order the object holds them; unknown keys are ignored. A parsed object
  // cannot hold a key twice, so the duplicate check only guards readers that keep duplicates.
  for (const auto& [key, field_value] : value.items()) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (kFieldNames[i] != key) continue;
      if (seen[i]) return Fail("duplicate field `{}`", key);
      seen[i] = true;
      RETURN_IF_ERROR(ReadField(i, field_value, out));
    }
  }
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (!seen[i]) return Fail("missing field `{}`", kFieldNames[i]);
  }
  return out;
}

std::optional<std::size_t> ParseStoredEnumIndex(std::string_view stored,
                                                std::span<const std::string_view> texts) {
  // The parser would skip a byte-order mark; a stored value never carries one.
  if (stored.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = ParseJson(stored);
  if (!value) return std::nullopt;
  auto index = ReadEnumIndex(*value, texts);
  if (!index) return std::nullopt;
  return *index;
}

bool ParseStoredBool(std::string_view stored) { return stored == "true"; }

std::string StoredBoolText(bool value) { return value ? "true" : "false"; }

std::optional<std::uint32_t> ParseStoredU32(std::string_view stored) {
  if (!stored.empty() && stored.front() == '+') stored.remove_prefix(1);
  if (stored.empty()) return std::nullopt;
  for (char c : stored) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  if (ec != std::errc() || end != stored.data() + stored.size()) return std::nullopt;
  return value;
}

}  // namespace talvex::settings
