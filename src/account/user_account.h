// The signed-in account: password sign-in and sign-up, the profile name, and the stored session
// read or ended.
//
// Each is called from a task on the pool. They take the session lock for their whole run (sign-in,
// sign-up and the rename across their requests, which are time-bounded) and never another lock.
// They log nothing and emit no event. Failures carry the display text of an AuthError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/backend.h"
#include "account/session.h"
#include "base/result.h"

namespace talvex::account {

// Signs in with e-mail and password; answers the user.
Result<User> Login(const BackendConfig& config, SessionLock& session, const std::string& email,
                   const std::string& password);

// Creates an account; answers the user. Refuses an answer that asks for confirmation.
Result<User> Signup(const BackendConfig& config, SessionLock& session, const std::string& email,
                    const std::string& password, const std::optional<std::string>& name);

// Forgets tokens and user. When the file cannot be rewritten it is removed instead, so the next
// start is signed out too; the save's error is answered only when neither works.
Result<void> Logout(SessionLock& session);

// The stored user, or none when signed out.
std::optional<User> GetCurrentUser(SessionLock& session);

// Where a new name is kept: on the account (the backend took it) or on this computer only (no
// tokens, or the backend could not be reached or refused it). A name kept here only is replaced
// by the account's at the next sign-in.
enum class NameKept { kOnTheAccount, kOnThisComputerOnly };
inline constexpr std::string_view kNameKeptHereOnly =
    "The account could not be reached: the new name is kept on this computer only";

// Renames the stored user, saves, and (with tokens) tells the backend's user record and profile
// row. Fails only when the user is signed out or the name cannot be saved here.
Result<NameKept> UpdateUserName(const BackendConfig& config, SessionLock& session,
                                const std::string& name);

// The account web page's address.
std::string GetAccountUrl(const BackendConfig& config, SessionLock& session);

// GET backend_url + "/auth/v1/user" with the given access token: the account that owns it,
// read from `id`, `email` and `user_metadata.name`. Answers none when the backend answers null.
// Failures carry the texts of the auth calls (Network, AuthenticationFailed "HTTP {}: {}",
// InvalidResponse).
AuthResult<std::optional<User>> FetchUser(const BackendConfig& config,
                                          const std::string& access_token);

}  // namespace talvex::account
