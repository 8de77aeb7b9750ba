/*
 * Turns an AuthError into its display text: a fixed sentence or a prefix chosen by kind, followed
 * by the detail.
 */
#include "account/auth_error.h"

namespace talvex::account {

std::string AuthError::Display() const {
  switch (kind) {
    case Kind::kNotAuthenticated: return "Not authenticated - please log in";
    case Kind::kNetwork: return "Network error: " + detail;
    case Kind::kInvalidResponse: return "Invalid response: " + detail;
    case Kind::kAuthenticationFailed: return "Authentication failed: " + detail;
  }
  // Reached only by a kind outside the four enumerators.
  return detail;
}

}  // namespace talvex::account
