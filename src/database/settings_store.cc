#include "database/settings_store.h"

#include <array>
#include <utility>

#include "database/history.h"

namespace talvex::database {
namespace {

using settings::LLMProvider;
using settings::OverlayPosition;
using settings::WhisperModel;

const std::string* Find(const std::map<std::string, std::string>& rows, std::string_view key) {
  auto it = rows.find(std::string(key));
  return it == rows.end() ? nullptr : &it->second;
}

template <typename E>
void LoadEnum(const std::map<std::string, std::string>& rows, std::string_view key, E& field) {
  if (const auto* stored = Find(rows, key)) {
    if (auto value = settings::ParseStoredEnum<E>(*stored)) field = *value;
  }
}

void LoadBool(const std::map<std::string, std::string>& rows, std::string_view key, bool& field) {
  if (const auto* stored = Find(rows, key)) field = settings::ParseStoredBool(*stored);
}

}  // namespace

Result<settings::Settings> LoadSettings(const Database& db, const ApiKeyCipher& cipher) {
  ASSIGN_OR_RETURN(auto rows, GetAllSettings(db));
  settings::Settings out;  // the defaults
  if (const auto* stored = Find(rows, "hotkey_push_to_talk")) out.hotkey_push_to_talk = *stored;
  if (const auto* stored = Find(rows, "hotkey_toggle")) out.hotkey_toggle = *stored;
  LoadEnum(rows, "whisper_model", out.whisper_model);
  LoadBool(rows, "llm_cleanup_enabled", out.llm_cleanup_enabled);
  LoadEnum(rows, "llm_provider", out.llm_provider);
  if (const auto* stored = Find(rows, "groq_api_key")) out.groq_api_key = cipher.Unprotect(*stored);
  LoadEnum(rows, "overlay_position", out.overlay_position);
  if (const auto* stored = Find(rows, "overlay_duration_ms")) {
    if (auto value = settings::ParseStoredU32(*stored)) out.overlay_duration_ms = *value;
  }
  LoadBool(rows, "auto_start", out.auto_start);
  return out;
}

Result<void> StoreSettings(const Database& db, const settings::Settings& s,
                           const ApiKeyCipher& cipher) {
  ASSIGN_OR_RETURN(auto protected_key, cipher.Protect(s.groq_api_key));
  const std::array<std::pair<std::string_view, std::string>, 9> rows = {{
      {"hotkey_push_to_talk", s.hotkey_push_to_talk},
      {"hotkey_toggle", s.hotkey_toggle},
      {"whisper_model", settings::StoredEnumText(s.whisper_model)},
      {"llm_cleanup_enabled", settings::StoredBoolText(s.llm_cleanup_enabled)},
      {"llm_provider", settings::StoredEnumText(s.llm_provider)},
      {"groq_api_key", std::move(protected_key)},
      {"overlay_position", settings::StoredEnumText(s.overlay_position)},
      {"overlay_duration_ms", std::to_string(s.overlay_duration_ms)},
      {"auto_start", settings::StoredBoolText(s.auto_start)},
  }};
  ASSIGN_OR_RETURN(auto transaction, Transaction::Begin(db));
  for (const auto& [key, value] : rows) RETURN_IF_ERROR(SetSetting(db, key, value));
  return transaction.Commit();
}

}  // namespace talvex::database
