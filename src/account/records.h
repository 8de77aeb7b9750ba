// The account records exchanged with the backend and kept in the session file, with their
// readers and writers.
//
// Reading rules, the same for every record and every document: keys a record does not list are
// skipped and dropped; a key given twice anywhere in the document, a required key that is
// missing or null, or a value of the wrong JSON type makes the whole document unreadable; an
// optional key that is missing or null reads as none; texts are taken exactly as they are.
// Writers emit every key of a record in its fixed order, absent optional values as null.
// Everything here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace talvex::account {

struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  bool operator==(const User&) const = default;
};

struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds, as the backend gives it
  bool operator==(const AuthTokens&) const = default;
};

// The answer of the sign-in function and of the OAuth code exchange.
struct LoginResponse {
  User user;
  AuthTokens tokens;
};
using CallbackResponse = LoginResponse;

struct SignupResponse {
  std::optional<User> user;
  std::optional<AuthTokens> tokens;
  std::optional<std::string> message;
  bool requires_confirmation = false;
};

struct LoginRequest {
  std::string email;
  std::string password;
};

struct SignupRequest {
  std::string email;
  std::string password;
  std::optional<std::string> name;  // no key at all when absent
};

struct OAuthCallbackRequest {
  std::string code;
};

// Writers.
Json ToJson(const User& user);
Json ToJson(const AuthTokens& tokens);
Json ToJson(const LoginRequest& request);
Json ToJson(const SignupRequest& request);
Json ToJson(const OAuthCallbackRequest& request);

// Parses JSON text, refusing a key given twice in any object and nesting beyond kMaxJsonDepth
// ("JSON nested deeper than 64 levels"). Fails with a description.
Result<Json> ParseStrictJson(std::string_view text);

// Readers of an already parsed value. Fail with a description such as "missing field `id`".
Result<User> UserFromJson(const Json& value);
Result<AuthTokens> TokensFromJson(const Json& value);
Result<LoginResponse> LoginResponseFromJson(const Json& value);
Result<SignupResponse> SignupResponseFromJson(const Json& value);

// Reads a whole document of the given record.
template <typename T>
Result<T> ReadRecord(std::string_view text);
template <>
Result<User> ReadRecord<User>(std::string_view text);
template <>
Result<AuthTokens> ReadRecord<AuthTokens>(std::string_view text);
template <>
Result<LoginResponse> ReadRecord<LoginResponse>(std::string_view text);
template <>
Result<SignupResponse> ReadRecord<SignupResponse>(std::string_view text);

// Field readers shared with the other readers of this folder (the session file, the backend's
// user record). `key` names the field in the description.
Result<std::string> RequiredText(const Json& object, std::string_view key);
Result<std::optional<std::string>> OptionalText(const Json& object, std::string_view key);
Result<void> ExpectObject(const Json& value, std::string_view what);

}  // namespace talvex::account
