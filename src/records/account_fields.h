// The fields of the account records, the user and the tokens of a session, as the program (its
// backend client and session file), the account server and the loopback backend write and read
// them. The spellings are fixed: stored files and the peer rely on them.
#pragma once

#include <tuple>

#include "base/field_table.h"

namespace talvex::records::account {

// The user as the records carry it: {"id","email","name"}, the name null when there is none.
inline constexpr fields::Name kUserId{"id", "id"};
inline constexpr fields::Name kUserEmail{"email", "email"};
inline constexpr fields::Name kUserName{"name", "name"};

// The tokens of a session, camelCase in every JSON body and in the session file; the snake_case
// names key the OAuth callback's fragment.
inline constexpr fields::Name kAccessToken{"access_token", "accessToken"};
inline constexpr fields::Name kRefreshToken{"refresh_token", "refreshToken"};
inline constexpr fields::Name kExpiresAt{"expires_at", "expiresAt"};

// The field tables over each side's own struct, whose members carry these names.
template <typename Record>
constexpr auto UserFields() {
  return std::tuple{
      fields::Field{kUserId, &Record::id},
      fields::Field{kUserEmail, &Record::email},
      fields::Field{kUserName, &Record::name},
  };
}

template <typename Record>
constexpr auto TokenFields() {
  return std::tuple{
      fields::Field{kAccessToken, &Record::access_token},
      fields::Field{kRefreshToken, &Record::refresh_token},
      fields::Field{kExpiresAt, &Record::expires_at},
  };
}

// The auth service's user record of a user: id, aud and role "authenticated", email, and the
// name under user_metadata (an empty object when there is none). Keys in this order.
inline constexpr const char* kUserMetadata = "user_metadata";
template <typename Record>
Json AuthUserJson(const Record& user) {
  Json out = Json::object();
  out[kUserId.camel] = user.id;
  out["aud"] = "authenticated";
  out["role"] = "authenticated";
  out[kUserEmail.camel] = user.email;
  out[kUserMetadata] = Json::object();
  if (user.name) out[kUserMetadata][kUserName.camel] = *user.name;
  return out;
}

}  // namespace talvex::records::account
