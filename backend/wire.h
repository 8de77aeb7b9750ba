// The request bodies the program sends, read strictly into checked values, and the records the
// server answers with. A body that does not fit is refused with a text that says what is wrong.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage.h"
#include "base/json.h"
#include "base/result.h"

namespace talvex::backend {

// The body as JSON; a failure text for anything that does not parse.
Result<Json> ParseBody(std::string_view body);

struct Credentials {
  std::string email;  // normalised (NormaliseEmail)
  std::string password;
  std::optional<std::string> name;
};
// {email, password[, name]} of the sign-in and sign-up requests.
Result<Credentials> ReadCredentials(const Json& body, bool with_name);

// The e-mail address as stored and compared: surrounding white space removed, lower-cased.
std::string NormaliseEmail(std::string_view email);
// A plausible address: one "@" with text on both sides, a dot in the domain, no white space or
// control characters, at most 254 bytes.
bool LooksLikeEmail(std::string_view normalised);

inline constexpr std::size_t kMinPasswordLength = 6;   // characters
inline constexpr std::size_t kMaxPasswordBytes = 1024;
// The refusal text for a password that is too short or too long.
Result<void> CheckNewPassword(std::string_view password);

// The settings object of the settings push: known keys with the wrong type, and any key that
// holds an API key, are refused. Answers the object as compact JSON text.
Result<std::string> ReadSettings(const Json& body);
// The array of the history push, read from its text. Rows with the same client id: the last one
// counts.
Result<std::vector<SyncedTranscription>> ReadTranscriptions(std::string_view body);
// The array of the daily totals push. Rows with the same date: the last one counts.
Result<std::vector<SyncedDailyStat>> ReadDailyStats(const Json& body);

// {"id","email","name"}, the account as the program's records carry it.
Json UserJson(const UserRecord& user);
// The auth service's user record: id, aud, role, email, user_metadata.name, app_metadata.
Json AuthUserJson(const UserRecord& user);

}  // namespace talvex::backend
