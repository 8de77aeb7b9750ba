/*
 * Carries the settings record to and from the settings table, driven by one field table, so that
 * loading and storing visit the same members under the same keys. LoadSettings starts from the
 * defaults and replaces a member only where its row exists; StoreSettings turns each member into
 * text and writes the rows in one transaction. Overloads picked by the member's type do the
 * conversion, and the API key passes through the cipher both ways.
 */
#include "database/settings_store.h"

#include <cstdint>
#include <string>

#include "database/history.h"
#include "records/settings_fields.h"

namespace talvex::database {
namespace {

namespace settings_fields = records::settings;

constexpr auto kFields = settings_fields::SettingsFields<settings::Settings>();

// The result points into the map, so it is valid only while the rows live; null means the row is
// missing.
const std::string* Find(const std::map<std::string, std::string>& rows, std::string_view key) {
  auto it = rows.find(std::string(key));
  return it == rows.end() ? nullptr : &it->second;
}

// One member read from its stored text, by its type; a text that does not read leaves the member
// as it was.
void LoadValue(const std::string& stored, std::string& field) { field = stored; }
// The parse yields a plain bool for whatever text is stored, so an existing row always replaces
// the default here.
void LoadValue(const std::string& stored, bool& field) {
  field = settings::ParseStoredBool(stored);
}
void LoadValue(const std::string& stored, std::uint32_t& field) {
  if (auto value = settings::ParseStoredU32(stored)) field = *value;
}
template <typename E>  // an enum of the record
void LoadValue(const std::string& stored, E& field) {
  if (auto value = settings::ParseStoredEnum<E>(stored)) field = *value;
}

// One member's stored text, by its type.
std::string StoredText(const std::string& value) { return value; }
std::string StoredText(bool value) { return settings::StoredBoolText(value); }
std::string StoredText(std::uint32_t value) { return std::to_string(value); }
// The bool and uint32 overloads win over this template on an exact match, so those members do not
// reach it.
template <typename E>  // an enum of the record
std::string StoredText(E value) {
  return settings::StoredEnumText(value);
}

}  // namespace

Result<settings::Settings> LoadSettings(const Database& db, const ApiKeyCipher& cipher) {
  ASSIGN_OR_RETURN(auto rows, GetAllSettings(db));
  settings::Settings out;  // the defaults
  fields::ForEach(kFields, [&](const auto& field) {
    const auto* stored = Find(rows, field.column());
    if (stored == nullptr) return;
    LoadValue(settings_fields::IsApiKey(field) ? cipher.Unprotect(*stored) : *stored,
              out.*field.member);
  });
  return out;
}

Result<void> StoreSettings(const Database& db, const settings::Settings& s,
                           const ApiKeyCipher& cipher) {
  ASSIGN_OR_RETURN(auto protected_key, cipher.Protect(s.groq_api_key));
  ASSIGN_OR_RETURN(auto transaction, Transaction::Begin(db));
  Result<void> written = Ok();
  fields::ForEach(kFields, [&](const auto& field) {
    // A return leaves only this field's callback, so this check skips the remaining writes and
    // keeps the first error.
    if (!written) return;
    written =
        SetSetting(db, field.column(),
                   settings_fields::IsApiKey(field) ? protected_key : StoredText(s.*field.member));
  });
  RETURN_IF_ERROR(written);
  return transaction.Commit();
}

}  // namespace talvex::database
