// What the route files of the server share. Internal to the server.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "backend/guarded_http_server.h"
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

// A route's answer: its status and body.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";

  static Reply Answer(const Json& body);
  // `text` as the plain-text body of a refusal (see ReplyError).
  static Reply Refusal(int status, std::string_view text);
  static Reply NoContent();
};

// What a route handler is given: the request, its body and, for routes of an account, the
// account its access token signs in as.
struct Request {
  const httplib::Request& http;
  std::string_view text;       // the body as it came
  const Json* body = nullptr;  // the body parsed, for routes that take a JSON body
  UserRecord* user = nullptr;  // for routes of an account
};

// An account at an OAuth provider, as the sign-in needs it.
struct ProviderAccount {
  std::string subject;
  std::string email;  // normalised; empty when the provider gave no verified address
  std::optional<std::string> name;
};

// What a route may carry (the pushes also bound their records: wire.h).
inline constexpr std::size_t kSmallBodyBytes = 16UL * 1024;  // sign-in, sign-up, names, codes
inline constexpr std::size_t kSettingsBodyBytes = 64UL * 1024;
inline constexpr std::size_t kDailyStatsBodyBytes = 4u << 20;
// Bodies above this size take one of the few slots for large bodies, and the heap is given back
// to the system after them.
inline constexpr std::size_t kLargeBodyBytes = 1u << 20;
// The time a body of at most kSettingsBodyBytes may take to arrive after its head.
inline constexpr std::chrono::seconds kSmallBodyDeadline{10};
inline constexpr int kLargeBodySlots = 2;

// The client as the limits count it: the peer's address.
std::string ClientOf(const httplib::Request& req);

struct Server::Impl {
  ServerConfig config;
  Storage& storage;
  TokenSigner signer;
  SignInLimiter limiter;            // failed sign-ins by address and client
  SignInLimiter authorize_limiter;  // OAuth sign-ins begun by client
  // Argon2id takes its memory cost per hash; a bound on hashes at once bounds the memory.
  std::counting_semaphore<64> hashing{4};
  // Bounds the memory of large bodies: each is read, parsed and stored holding one slot.
  std::counting_semaphore<64> large_bodies{kLargeBodySlots};
  std::string dummy_hash;  // verified against when an address is unknown, so timing tells nothing
  GuardedHttpServer http;
  int listen_fd = -1;  // the listening socket, once bound

  Impl(ServerConfig c, Storage& s);
  void Routes();
  void AccountRoutes();
  void SyncRoutes();
  void OAuthRoutes();
  void ReleaseRoutes();

  // The body bound of a route, by method and path: zero for routes that take no body.
  std::size_t BodyLimit(const std::string& method, const std::string& path) const;
  // Routes with a body read by the shared path: at most BodyLimit bytes (413 beyond), large
  // ones one slot at a time. An account route authenticates before it reads anything.
  using BodyHandler =
      std::function<void(const httplib::Request&, httplib::Response&, std::string_view body)>;
  using AccountBodyHandler = std::function<void(const httplib::Request&, httplib::Response&,
                                                UserRecord& user, std::string_view body)>;
  void BodyRoute(const char* method, const std::string& path, BodyHandler handler);
  void AccountBodyRoute(const char* method, const std::string& path, AccountBodyHandler handler);

  // A route's work, given its checked request: its answer, or the failure of a storage call
  // (answered 500, the cause logged).
  using Handler = Result<Reply> (Impl::*)(const Request&);
  enum class Body { kNone, kText, kJson };
  struct Route {
    const char* method;
    const char* path;
    bool account;  // authenticated before the body is read
    Body body;     // kJson: refused with 400 unless it parses
    Handler handler;
  };
  // Serves `route` through the shared path: the account checked, the body read and parsed as
  // its row says, then the handler's answer sent.
  void Serve(const Route& route);

  Result<Reply> SignUp(const Request& req);
  Result<Reply> SignIn(const Request& req);
  Result<Reply> ExchangeCode(const Request& req);
  Result<Reply> GetUser(const Request& req);
  Result<Reply> UpdateUser(const Request& req);
  Result<Reply> UpdateProfile(const Request& req);
  Result<Reply> PushSettings(const Request& req);
  Result<Reply> PushTranscriptions(const Request& req);
  Result<Reply> PushDailyStats(const Request& req);

  // The account whose valid access token the request carries as bearer; otherwise answers 401
  // and nothing.
  std::optional<UserRecord> Authenticate(const httplib::Request& req, httplib::Response& res);
  // The account a provider's identity signs in as: linked before, or the account of the
  // provider's verified address (made when there is none). Otherwise answers a page and nothing.
  std::optional<UserRecord> SignInWithIdentity(const std::string& provider,
                                               const ProviderAccount& account,
                                               httplib::Response& res);
  // A new session for `user`: {"user": ..., "tokens": ...}.
  Json SessionJson(const UserRecord& user);
  // Verifies (or hashes) under the bound on concurrent hashes.
  bool Verify(const std::string& hash, const std::string& password);
  Result<std::string> Hash(const std::string& password);
};

}  // namespace talvex::backend
