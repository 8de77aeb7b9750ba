// What the route files of the server share. Internal to the server.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "backend/server.h"
#include "backend/sign_in_limiter.h"
#include "base/json.h"

namespace talvex::backend {

void ReplyJson(httplib::Response& res, int status, const Json& body);
// `text` as the plain-text body of a refusal with `status`.
void ReplyError(httplib::Response& res, int status, std::string_view text);
// A failed storage call: 500, and the cause in the log (storage errors hold no request data).
void ReplyStorageError(httplib::Response& res, const Error& error);

// A short HTML page for the browser.
void ReplyPage(httplib::Response& res, int status, std::string_view title, std::string_view text);

// An account at an OAuth provider, as the sign-in needs it.
struct ProviderAccount {
  std::string subject;
  std::string email;  // normalised; empty when the provider gave no verified address
  std::optional<std::string> name;
};

struct Server::Impl {
  ServerConfig config;
  Storage& storage;
  TokenSigner signer;
  SignInLimiter limiter;
  // Argon2id takes its memory cost per hash; a bound on hashes at once bounds the memory.
  std::counting_semaphore<64> hashing{4};
  std::string dummy_hash;  // verified against when an address is unknown, so timing tells nothing
  httplib::Server http;
  int listen_fd = -1;  // the listening socket, once bound

  Impl(ServerConfig c, Storage& s);
  void Routes();
  void AccountRoutes();
  void SyncRoutes();
  void OAuthRoutes();
  void ReleaseRoutes();

  // The account whose valid access token the request carries as bearer; otherwise answers 401
  // and nothing.
  std::optional<UserRecord> Authenticate(const httplib::Request& req, httplib::Response& res);
  // The account a provider's identity signs in as: linked before, or the account of the
  // provider's verified address (made when there is none). Otherwise answers a page and nothing.
  std::optional<UserRecord> SignInWithIdentity(const std::string& provider, const ProviderAccount& account,
                                               httplib::Response& res);
  // A new session for `user`: {"user": ..., "tokens": ...}.
  Json SessionJson(const UserRecord& user);
  // Verifies (or hashes) under the bound on concurrent hashes.
  bool Verify(const std::string& hash, const std::string& password);
  Result<std::string> Hash(const std::string& password);
};

}  // namespace talvex::backend
