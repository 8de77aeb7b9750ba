/*
 * Signs a user in, up and out, renames them and looks them up, keeping the backend's answers in
 * the stored session. The functions given a SessionLock take it first; the helpers ending in
 * Locked receive the session already locked and must not lock it again. Session changes are made
 * in memory and then handed whole to SaveSession, which writes tokens and user together. Inside,
 * failures travel as AuthError and become a plain Error on the way out. FetchUser stands apart: it
 * works from its arguments alone, takes no lock and stores nothing.
 */
#include "account/user_account.h"

#include <utility>

#include "records/account_fields.h"

namespace talvex::account {
namespace {

// Bridges the helpers' AuthResult to the Result that Login and Signup return, converting the error
// with ToError.
Result<User> Answer(AuthResult<User> user) {
  if (!user) return tl::unexpected(user.error().ToError());
  return std::move(*user);
}

AuthResult<User> LoginLocked(const BackendConfig& config, StoredSession& session,
                             const std::string& email, const std::string& password) {
  auto response =
      CallAuthFunction<LoginResponse>(config, "/auth-login", ToJson(LoginRequest{email, password}));
  // A failed call returns before the session is touched, so an earlier sign-in stays as it was.
  if (!response) return tl::unexpected(response.error());
  // Tokens and user are replaced together, so the stored tokens belong to the stored user.
  session.tokens = response->tokens;
  session.user = response->user;
  if (auto saved = SaveSession(session); !saved) return tl::unexpected(saved.error());
  return response->user;
}

AuthResult<User> SignupLocked(const BackendConfig& config, StoredSession& session,
                              const std::string& email, const std::string& password,
                              const std::optional<std::string>& name) {
  auto response = CallAuthFunction<SignupResponse>(config, "/auth-signup",
                                                   ToJson(SignupRequest{email, password, name}));
  if (!response) return tl::unexpected(response.error());
  // Tested before user and tokens, because an answer asking for confirmation may carry neither.
  // With the flag true and `message` null, the caller gets AuthenticationFailed with the default
  // text and the session is unchanged.
  if (response->requires_confirmation) {
    return AuthFail(AuthError::AuthenticationFailed(
        response->message.value_or("Please check your email to confirm your account")));
  }
  // Both fields are optional in the record, so each is checked before the session changes; a
  // half-filled answer must not be stored.
  if (!response->user) return AuthFail(AuthError::InvalidResponse("No user in signup response"));
  if (!response->tokens)
    return AuthFail(AuthError::InvalidResponse("No tokens in signup response"));
  session.tokens = response->tokens;
  session.user = response->user;
  if (auto saved = SaveSession(session); !saved) return tl::unexpected(saved.error());
  return *response->user;
}

}  // namespace

Result<User> Login(const BackendConfig& config, SessionLock& session, const std::string& email,
                   const std::string& password) {
  auto locked = session.Lock();
  // `locked` lives until the result has been built, so the request, the change and the save all
  // happen under one hold of the lock.
  return Answer(LoginLocked(config, *locked, email, password));
}

Result<User> Signup(const BackendConfig& config, SessionLock& session, const std::string& email,
                    const std::string& password, const std::optional<std::string>& name) {
  auto locked = session.Lock();
  return Answer(SignupLocked(config, *locked, email, password, name));
}

Result<void> Logout(SessionLock& session) {
  auto locked = session.Lock();
  // The path is kept: SaveSession and RemoveSessionFile below both need it. A successful save
  // leaves a file with both keys null.
  locked->tokens.reset();
  locked->user.reset();
  auto saved = SaveSession(*locked);
  if (saved) return Ok();
  // The old file must not sign the user in again at the next start.
  if (RemoveSessionFile(*locked)) return Ok();
  return tl::unexpected(saved.error().ToError());
}

std::optional<User> GetCurrentUser(SessionLock& session) {
  auto locked = session.Lock();
  // The return value is copied while the lock is still held, so the caller can use it without the
  // lock.
  return locked->user;
}

Result<NameKept> UpdateUserName(const BackendConfig& config, SessionLock& session,
                                const std::string& name) {
  auto locked = session.Lock();
  if (!locked->user) return tl::unexpected(AuthError::NotAuthenticated().ToError());
  const std::string id = locked->user->id;
  locked->user->name = name;
  // Saved ahead of the requests, so the new name is on disk whatever the backend answers; if the
  // save fails, no request is sent.
  if (auto saved = SaveSession(*locked); !saved) return tl::unexpected(saved.error().ToError());
  if (!locked->tokens) return NameKept::kOnThisComputerOnly;

  // Counts a 2xx status alone as acceptance: 204 passes, while 304, 401 or a request without a
  // response does not.
  const auto took = [](const Result<http::Response>& response) {
    return response && response->status >= 200 && response->status <= 299;
  };
  const std::string token = locked->tokens->access_token;
  http::Headers headers = UserHeaders(config, token);
  headers.emplace_back("Content-Type", "application/json");
  // The two requests take different shapes: the user record gets {"data":{"name":"Ann"}}, the
  // profile row gets {"name":"Ann"}.
  Json auth_body = Json::object();
  auth_body["data"] = Json::object();
  auth_body["data"]["name"] = name;
  // Both are asked whatever the first answers: the profile row is what other devices show.
  const bool user_record = took(SendToBackend("PUT", config.backend_url + "/auth/v1/user", headers,
                                              DumpJson(auth_body), config.auth_limits));

  // Added after the PUT has been sent, so this header goes with the PATCH alone.
  headers.emplace_back("Prefer", "return=minimal");
  Json profile_body = Json::object();
  profile_body["name"] = name;
  // The `id=eq.` filter limits the PATCH to this user's row. The id is percent-encoded so that a
  // character such as `&` in it stays part of the value instead of starting another parameter.
  const bool profile_row = took(SendToBackend(
      "PATCH", config.backend_url + "/rest/v1/profiles?id=eq." + http::PercentEncode(id), headers,
      DumpJson(profile_body), config.auth_limits));
  // One acceptance out of two still answers kOnThisComputerOnly.
  return user_record && profile_row ? NameKept::kOnTheAccount : NameKept::kOnThisComputerOnly;
}

std::string GetAccountUrl(const BackendConfig& config, SessionLock& session) {
  // Held like the other account calls hold it, so a sign-in in flight is answered first.
  auto locked = session.Lock();
  return config.account_url;
}

AuthResult<std::optional<User>> FetchUser(const BackendConfig& config,
                                          const std::string& access_token) {
  auto response = SendToBackend("GET", config.backend_url + "/auth/v1/user",
                                UserHeaders(config, access_token), "", config.auth_limits);
  // No response at all is Network, a status outside 2xx is AuthenticationFailed, and a body that
  // cannot be read as a user is InvalidResponse.
  if (!response) return AuthFail(AuthError::Network(response.error().message));
  if (response->status < 200 || response->status > 299) {
    return AuthFail(AuthError::AuthenticationFailed("HTTP " + StatusText(response->status) + ": " +
                                                    BodyText(*response)));
  }
  auto invalid = [](const Error& e) {
    return AuthFail(AuthError::InvalidResponse("error decoding response body: " + e.message));
  };
  auto value = ParseStrictJson(response->body);
  if (!value) return invalid(value.error());
  // Null is a valid answer meaning no user, so it is taken out before the object check.
  if (value->is_null()) return std::optional<User>();
  if (auto object = ExpectObject(*value, "the user record"); !object)
    return invalid(object.error());
  User user;
  auto id = RequiredText(*value, records::account::kUserId.camel);
  if (!id) return invalid(id.error());
  auto email = RequiredText(*value, records::account::kUserEmail.camel);
  if (!email) return invalid(email.error());
  user.id = std::move(*id);
  user.email = std::move(*email);
  // Missing or null metadata leaves the name unset, but metadata of another type, or a name that
  // is not text, fails the whole lookup.
  if (auto metadata = value->find(records::account::kUserMetadata);
      metadata != value->end() && !metadata->is_null()) {
    if (auto object = ExpectObject(*metadata, "`user_metadata`"); !object)
      return invalid(object.error());
    auto name = OptionalText(*metadata, records::account::kUserName.camel);
    if (!name) return invalid(name.error());
    user.name = std::move(*name);
  }
  return std::optional<User>(std::move(user));
}

}  // namespace talvex::account
