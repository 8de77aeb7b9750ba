// The request bodies the program sends, read strictly into checked values, and the records the
// server answers with. A body that does not fit is refused with a text that says what is wrong.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/storage.h"
#include "base/json.h"
#include "base/result.h"

namespace talvex::backend {

// The body as JSON; a failure text for anything that does not parse or nests deeper than
// kMaxJsonDepth (checked before any value is built).
Result<Json> ParseBody(std::string_view body);

// A text as the server stores and answers it: U+0000, which not every storage engine can hold,
// becomes U+FFFD, the same on every engine, so that no odd row refuses a whole push.
std::string StoredText(std::string text);

struct Credentials {
  std::string email;  // normalised (NormaliseEmail)
  std::string password;
  std::optional<std::string> name;
};
inline constexpr const char* kInvalidEmailFormat =
    "Unable to validate email address: invalid format";
// {email, password[, name]} of the sign-in and sign-up requests. An address that holds a control
// character (U+0000 among them) is refused with kInvalidEmailFormat.
Result<Credentials> ReadCredentials(const Json& body, bool with_name);

// The e-mail address as stored and compared: surrounding white space removed, lower-cased.
std::string NormaliseEmail(std::string_view email);
// A plausible address: one "@" with text on both sides, a dot in the domain, no white space or
// control characters, at most 254 bytes.
bool LooksLikeEmail(std::string_view normalised);

inline constexpr std::size_t kMinPasswordLength = 6;  // characters
inline constexpr std::size_t kMaxPasswordBytes = 1024;
// The refusal text for a password that is too short or too long.
Result<void> CheckNewPassword(std::string_view password);

// The settings object of the settings push: known keys with the wrong type, and any key that
// holds an API key, are refused. Answers the object as compact JSON text.
Result<std::string> ReadSettings(const Json& body);
inline constexpr std::size_t kMaxHistoryRows = 200000;
inline constexpr std::size_t kMaxDailyStats = 20000;  // days: more than fifty years
// The refusal of a body nested deeper than kMaxJsonDepth, however it is read.
Error NestedTooDeeply();

// The most bytes a text field of a history row holds. A dictation is a few sentences; the bound
// keeps every row small enough that no account's rows slow the storage of another's.
inline constexpr std::size_t kMaxStoredTextBytes = std::size_t{64} * 1024;

// The history push as read: the rows to store, and the places (from 0) of the rows left out
// because a text of theirs is longer than kMaxStoredTextBytes.
struct HistoryPush {
  std::vector<SyncedTranscription> rows;
  std::vector<std::size_t> oversized;
};
// The array of the history push, read from its text, at most kMaxHistoryRows rows. Rows with the
// same client id: the last one counts. A row with a text beyond its bound is left out, and the
// others are read as if it were not there.
Result<HistoryPush> ReadTranscriptions(std::string_view body);
// The refusal of the rows a push left out (HistoryPush::oversized, not empty): names them, at
// most the first ten.
std::string OversizedRowsText(const std::vector<std::size_t>& oversized);
// The array of the daily totals push, read from its text one row at a time, at most
// kMaxDailyStats rows. Rows with the same date: the last one counts.
Result<std::vector<SyncedDailyStat>> ReadDailyStats(std::string_view body);

// {"id","email","name"}, the account as the program's records carry it.
Json UserJson(const UserRecord& user);

// The tokens a sign-in, a sign-up or a code exchange answers beside the user.
struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
};
// {"accessToken","refreshToken","expiresAt"}, the tokens as the program's records carry them.
Json TokensJson(const SessionTokens& tokens);
// The auth service's user record: id, aud, role, email, user_metadata.name, app_metadata.
Json AuthUserJson(const UserRecord& user);

}  // namespace talvex::backend
