// AuthError: how every account operation fails. Commands answer its display text.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "base/result.h"

namespace talvex::account {

struct AuthError {
  enum class Kind { kNotAuthenticated, kNetwork, kInvalidResponse, kAuthenticationFailed };

  Kind kind = Kind::kNetwork;
  std::string detail;  // the carried text; empty for kNotAuthenticated

  static AuthError NotAuthenticated() { return {Kind::kNotAuthenticated, {}}; }
  static AuthError Network(std::string text) { return {Kind::kNetwork, std::move(text)}; }
  static AuthError InvalidResponse(std::string text) {
    return {Kind::kInvalidResponse, std::move(text)};
  }
  static AuthError AuthenticationFailed(std::string text) {
    return {Kind::kAuthenticationFailed, std::move(text)};
  }

  // "Not authenticated - please log in", "Network error: {}", "Invalid response: {}",
  // "Authentication failed: {}".
  std::string Display() const;
  // The display text as a plain error, for command answers.
  Error ToError() const { return Error(Display()); }

  bool operator==(const AuthError&) const = default;
};

template <typename T>
using AuthResult = Result<T, AuthError>;

inline tl::unexpected<AuthError> AuthFail(AuthError error) {
  return tl::unexpected<AuthError>(std::move(error));
}

}  // namespace talvex::account
