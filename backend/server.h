// The account and sync server: the HTTP routes the program talks to, over a Storage.
//
//   POST /functions/v1/auth-login | auth-signup | auth-oauth-callback
//   GET|PUT /auth/v1/user                  the account of the bearer token
//   PATCH /rest/v1/profiles?id=eq.<id>     the profile name of the bearer token's own account
//   POST /functions/v1/sync-settings | sync-transcriptions | sync-daily-stats
//   GET /storage/v1/object/public/releases/<path>   files of the releases folder
//   GET /auth/v1/authorize, /auth/v1/callback        the OAuth sign-in in the browser
//
// Every API request must carry the anonymous key in `apikey`; the public release files and the
// browser's OAuth pages need none. Requests for an account carry its access token as bearer.
// Refusals are a 4xx status with a plain-text sentence as the body, which the program shows.
// Nothing logged holds a password, token or key: the access log has the method, the path without
// its query, and the status.
//
// Create, then Bind, then Run on one thread; Stop from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/oauth.h"
#include "backend/secrets.h"
#include "backend/storage.h"
#include "base/result.h"

namespace talvex::backend {

struct ServerConfig {
  std::string anon_key;
  std::string jwt_secret;
  std::chrono::seconds token_lifetime = std::chrono::hours(24 * 30);
  bool require_confirmation = false;
  PasswordCost password_cost = PasswordCost::Interactive();
  std::optional<std::filesystem::path> releases_dir;
  // Room for a history push of 100k rows (about 34 MB) with a margin.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  int sign_in_failures_per_minute = 5;
  // A request body must have arrived whole within this time of its head. Routes with small
  // bodies (sign-in, sign-up, names, settings) allow only kSmallBodyDeadline.
  std::chrono::seconds body_deadline = std::chrono::seconds(120);
  int threads = 32;
  OAuthSettings oauth;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Create(ServerConfig config, Storage& storage);
  ~Server();

  // Binds `host` on `port` (0: a free one); answers the bound port.
  Result<int> Bind(const std::string& host, int port);
  // Serves on the calling thread until Stop; in-flight requests finish first.
  void Run();
  void Stop();

  // The server's state and route handlers (server_impl.h): internal, named here so that the
  // handlers can be called as functions in tests.
  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The claims of an access token for `user_id`, valid from `now` for `lifetime`.
Json AccessTokenClaims(const std::string& user_id, const std::string& email, std::int64_t now,
                       std::chrono::seconds lifetime);
// The anonymous key the server makes at first start: a token with the role "anon".
std::string MakeAnonKey(const TokenSigner& signer, std::int64_t now);

}  // namespace talvex::backend
