#include "backend/wire.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "backend/record_fields.h"
#include "base/unicode_text.h"
#include "records/account_fields.h"
#include "records/settings_fields.h"

namespace talvex::backend {
namespace {

constexpr auto kUserWireFields = records::account::UserFields<UserRecord>();
constexpr auto kTokenWireFields = records::account::TokenFields<SessionTokens>();

// The settings record as the server checks a push of it, by the types of the values: the enums
// are texts and the duration any whole number. The server keeps the object as it came, so
// nothing is ever read into one of these. The API key is refused by its name before its type
// counts.
struct PushedSettings {
  std::string hotkey_push_to_talk;
  std::string hotkey_toggle;
  std::string whisper_model;
  bool llm_cleanup_enabled = false;
  std::string llm_provider;
  std::string groq_api_key;
  std::string overlay_position;
  std::int64_t overlay_duration_ms = 0;
  bool auto_start = false;
};
constexpr auto kSettingsWireFields = records::settings::SettingsFields<PushedSettings>();

// Whether `value` has the JSON type of a member of type `Value`.
template <typename Value>
bool HasTypeOf(const Json& value) {
  if constexpr (std::is_same_v<Value, bool>) {
    return value.is_boolean();
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return value.is_number_integer();
  } else {
    static_assert(std::is_same_v<Value, std::string>);
    return value.is_string();
  }
}

// Whether `value` has the type of the settings field `key`; true for a key of no field, which is
// kept as it is.
bool FitsItsField(std::string_view key, const Json& value) {
  bool fits = true;
  fields::ForEach(kSettingsWireFields, [&](const auto& field) {
    using Value = typename std::decay_t<decltype(field)>::ValueType;
    if (key == field.camel()) fits = HasTypeOf<Value>(value);
  });
  return fits;
}

// Field readers for one element; `where` names it in the error ("row 3").
class Fields {
 public:
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  Result<std::string> Text(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || !it->is_string()) return Fail("{}: {} must be a text", where_, key);
    return it->get<std::string>();
  }
  Result<std::optional<std::string>> OptionalText(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Fail("{}: {} must be a text or null", where_, key);
    return std::optional<std::string>(it->get<std::string>());
  }
  Result<std::int64_t> Integer(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() &&
         it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return Fail("{}: {} must be a whole number", where_, key);
    }
    return it->get<std::int64_t>();
  }
  // The reader above that fits `out`'s type, into `out`.
  Result<void> Read(const char* key, std::string& out) const {
    ASSIGN_OR_RETURN(out, Text(key));
    return Ok();
  }
  Result<void> Read(const char* key, std::int64_t& out) const {
    ASSIGN_OR_RETURN(out, Integer(key));
    return Ok();
  }

 private:
  const Json& object_;
  std::string where_;
};

bool IsDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A settings key that carries a secret: never stored by the server.
bool IsApiKeyName(std::string_view key) {
  const std::string lowered = text::AsciiLowercase(key);
  return lowered.find("apikey") != std::string::npos ||
         lowered.find("api_key") != std::string::npos;
}

}  // namespace

Result<Json> ParseBody(std::string_view body) {
  auto value = ParseJson(body);
  if (value) return value;
  if (value.error().message == "invalid JSON") return Fail("Request body is not valid JSON");
  return Fail("Request body: {}", value.error().message);
}

Error NestedTooDeeply() {
  return Error(fmt::format("Request body: JSON nested deeper than {} levels", kMaxJsonDepth));
}

std::string StoredText(std::string text) {
  auto at = text.find('\0');
  if (at == std::string::npos) return text;
  // One pass, so that a text of nothing but U+0000 costs no more than any other.
  std::string out;
  out.reserve(text.size() +
              2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')));
  std::size_t from = 0;
  for (; at != std::string::npos; from = at + 1, at = text.find('\0', from)) {
    out.append(text, from, at - from);
    out += "\xEF\xBF\xBD";
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string OversizedRowsText(const std::vector<std::size_t>& oversized) {
  constexpr std::size_t kNamed = 10;
  std::string rows;
  for (std::size_t i = 0; i < std::min(oversized.size(), kNamed); ++i)
    rows += fmt::format("{}{}", i == 0 ? "" : ", ", oversized[i]);
  if (oversized.size() > kNamed) rows += fmt::format(" and {} more", oversized.size() - kNamed);
  return fmt::format(
      "{} {}: a text of a transcription holds at most {} KB; the other rows of the push were "
      "stored",
      oversized.size() == 1 ? "row" : "rows", rows, kMaxStoredTextBytes / 1024);
}

std::string NormaliseEmail(std::string_view email) {
  return text::FullLowercase(text::TrimWhiteSpace(text::Utf8Lossy(email)));
}

bool LooksLikeEmail(std::string_view email) {
  if (email.empty() || email.size() > 254) return false;
  const auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view domain = email.substr(at + 1);
  const auto dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
  return std::none_of(email.begin(), email.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// A control character (U+0000 to U+001F, U+007F to U+009F) anywhere in `text`.
bool HoldsControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F) return true;
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

Result<Credentials> ReadCredentials(const Json& body, bool with_name) {
  if (!body.is_object()) return Fail("Request body must be a JSON object");
  auto email = body.find("email");
  if (email == body.end() || !email->is_string()) return Fail("email must be a text");
  // Not every storage engine holds every character: an address with one that some engine cuts
  // or drops could name another account there.
  if (HoldsControlCharacter(email->get_ref<const std::string&>())) return Fail(kInvalidEmailFormat);
  auto password = body.find("password");
  if (password == body.end() || !password->is_string()) return Fail("password must be a text");
  Credentials credentials{NormaliseEmail(email->get<std::string>()), password->get<std::string>(),
                          std::nullopt};
  if (with_name) {
    auto name = body.find("name");
    if (name != body.end() && !name->is_null()) {
      if (!name->is_string()) return Fail("name must be a text");
      credentials.name = StoredText(name->get<std::string>());
    }
  }
  return credentials;
}

Result<void> CheckNewPassword(std::string_view password) {
  const auto characters =
      static_cast<std::size_t>(std::count_if(password.begin(), password.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  if (characters < kMinPasswordLength)
    return Fail("Password should be at least {} characters", kMinPasswordLength);
  if (password.size() > kMaxPasswordBytes)
    return Fail("Password should be at most {} bytes", kMaxPasswordBytes);
  return Ok();
}

Result<std::string> ReadSettings(const Json& body) {
  if (!body.is_object()) return Fail("Settings must be a JSON object");
  for (const auto& [key, value] : body.items()) {
    if (IsApiKeyName(key)) return Fail("Settings must not contain an API key ({})", key);
    if (!FitsItsField(key, value)) return Fail("Settings: {} has the wrong type", key);
  }
  return DumpJson(body);
}

Result<std::vector<SyncedDailyStat>> ReadDailyStats(std::string_view body) {
  std::vector<SyncedDailyStat> rows;
  std::unordered_map<std::string, std::size_t> by_date;
  std::optional<Error> error;
  std::size_t index = 0;
  // Each row is converted the moment it is complete and then dropped, and nothing below a row is
  // kept, so the document never exists in memory whole.
  auto each = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (error) return false;
    if (depth >= kMaxJsonDepth) {
      error = NestedTooDeeply();
      return false;
    }
    const bool starts = event == Event::object_start || event == Event::array_start;
    if (depth == 0) {
      if (event == Event::array_start || event == Event::array_end) return true;
      error = Error("Daily stats must be a JSON array");
      return false;
    }
    if (depth >= 2)
      return !starts;  // a nested value under a key: dropped, so the key reads as missing
    if (event == Event::object_start) return true;
    if (index >= kMaxDailyStats) {
      error = Error(fmt::format("A push holds at most {} daily totals", kMaxDailyStats));
      return false;
    }
    if (event != Event::object_end) {
      if (event == Event::array_end) return true;
      error = Error(fmt::format("row {}: must be a JSON object", index));
      return false;
    }
    const std::size_t i = index++;
    Fields f(parsed, fmt::format("row {}", i));
    SyncedDailyStat row;
    // The fields in their order, the date (the first) checked as soon as it is read.
    Result<void> read = Ok();
    bool first = true;
    fields::ForEach(kDailyStatFields, [&](const auto& field) {
      if (!read) return;
      read = f.Read(field.camel(), row.*field.member);
      if (read && std::exchange(first, false) && !IsDate(row.date)) {
        read = Fail("row {}: date must be written YYYY-MM-DD", i);
      }
    });
    if (!read) {
      error = read.error();
      return false;
    }
    auto [slot, inserted] = by_date.emplace(row.date, rows.size());
    if (inserted)
      rows.push_back(std::move(row));
    else
      rows[slot->second] = std::move(row);
    return false;
  };
  Json top = Json::parse(body.begin(), body.end(), each, /*allow_exceptions=*/false);
  if (error) return tl::unexpected(*error);
  if (top.is_discarded()) return Fail("Request body is not valid JSON");
  if (!top.is_array()) return Fail("Daily stats must be a JSON array");
  return rows;
}

Json UserJson(const UserRecord& user) {
  return fields::ToJson(user, kUserWireFields, fields::Keys::kCamel);
}

Json TokensJson(const SessionTokens& tokens) {
  return fields::ToJson(tokens, kTokenWireFields, fields::Keys::kCamel);
}

Json AuthUserJson(const UserRecord& user) { return records::account::AuthUserJson(user); }

}  // namespace talvex::backend
