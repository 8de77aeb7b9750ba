// The account commands that talk to the backend with a password or for the signed-in user, and
// the two that only read or end the stored session.
//
// Each runs as a task on the pool. They take the session lock for their whole run (login, signup
// and update_user_name across their requests, which are time-bounded) and never another lock.
// They log nothing and emit no event. Failures answer the display text of an AuthError.
#pragma once

#include <optional>
#include <string>

#include "account/backend.h"
#include "account/session.h"
#include "base/json.h"
#include "base/result.h"

namespace talvex::account {

// Signs in with e-mail and password; answers the User object.
Result<Json> Login(const BackendConfig& config, SessionLock& session, const std::string& email,
                   const std::string& password);

// Creates an account; answers the User object. Refuses an answer that asks for confirmation.
Result<Json> Signup(const BackendConfig& config, SessionLock& session, const std::string& email,
                    const std::string& password, const std::optional<std::string>& name);

// Forgets tokens and user. When the file cannot be rewritten it is removed instead, so the next
// start is signed out too; the save's error is answered only when neither works.
Result<Json> Logout(SessionLock& session);

// The stored User object, or null. Never fails.
Result<Json> GetCurrentUser(SessionLock& session);

// Renames the stored user, saves, and (with tokens) tells the backend's user record and profile
// row, ignoring their outcome. Answers null.
Result<Json> UpdateUserName(const BackendConfig& config, SessionLock& session,
                            const std::string& name);

// The account web page's address.
Result<Json> GetAccountUrl(const BackendConfig& config, SessionLock& session);

// GET backend_url + "/auth/v1/user" with the given access token: the account that owns it,
// read from `id`, `email` and `user_metadata.name`. Answers none when the backend answers null.
// Failures carry the texts of the auth calls (Network, AuthenticationFailed "HTTP {}: {}",
// InvalidResponse).
AuthResult<std::optional<User>> FetchUser(const BackendConfig& config,
                                          const std::string& access_token);

}  // namespace talvex::account
