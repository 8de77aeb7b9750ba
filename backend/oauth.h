// OAuth sign-in in the browser: the providers the server is configured with and the two pages
// the browser visits, /auth/v1/authorize and /auth/v1/callback.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"

namespace talvex::backend {

// One provider: the client the server is registered as, and the provider's endpoints.
struct OAuthProvider {
  std::string client_id;
  std::string client_secret;
  std::string authorize_url;
  std::string token_url;
  std::string user_url;
  std::string emails_url;  // GitHub's list of the user's addresses; empty for none
  std::string scope;
};

struct OAuthSettings {
  // The server's own address as the browser reaches it; the provider sends the browser back to
  // public_url + "/auth/v1/callback".
  std::string public_url;
  std::map<std::string, OAuthProvider> providers;  // by name: "google", "github"
};

// The providers of a JSON file:
//   {"publicUrl": "https://auth.example.org",
//    "providers": {"github": {"clientId": "...", "clientSecret": "...", ...}}}
// Each provider's endpoints and scope default to the provider's well-known ones; "google" and
// "github" are the only names. The file holds client secrets: it must be private to its owner.
Result<OAuthSettings> LoadOAuthSettings(const std::filesystem::path& file);

}  // namespace talvex::backend
