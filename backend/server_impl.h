// What the route files of the server share. Internal to the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/guarded_http_server.h"
#include "backend/server.h"
#include "backend/sign_in_limiter.h"
#include "base/json.h"

namespace talvex::backend {

// `text` as the plain-text body of a refusal with `status`.
void ReplyError(httplib::Response& res, int status, std::string_view text);
// A failed storage call: 500, and the cause in the log (storage errors hold no request data).
void ReplyStorageError(httplib::Response& res, const Error& error);

// A route's answer: its status, body and the headers of its own.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // none sent when empty
  std::string location;                           // the redirect's target, for a 3xx status
  std::vector<std::pair<std::string, std::string>> headers;
  // A file sent as the body, read from disk in pieces while it is written (then `body` is empty).
  std::optional<std::filesystem::path> file;

  static Reply Answer(const Json& body);
  // `text` as the plain-text body of a refusal (see ReplyError).
  static Reply Refusal(int status, std::string_view text);
  static Reply NoContent();
  // A short HTML page for the browser.
  static Reply Page(int status, std::string_view title, std::string_view text);
  // 302 to `target`, no body.
  static Reply Redirect(std::string target);
  // The answer to a failed storage call (see ReplyStorageError): the cause goes to the log.
  static Reply StorageFailure(const Error& error);
};

// What a route handler is given: the request, its body and, for routes of an account, the
// account its access token signs in as.
struct Request {
  const httplib::Request& http;
  std::string_view text;       // the body as it came
  const Json* body = nullptr;  // the body parsed, for routes that take a JSON body
  UserRecord* user = nullptr;  // for routes of an account
};

// How a visit of the OAuth callback ends, as the page it answers shows it: a finished sign-in
// carries the talvex:// link back to the program; a failed one only says why.
struct SignInEnd {
  int status = 200;
  std::string title;
  std::string text;
  std::string link;  // empty when the sign-in failed
};

// An account at an OAuth provider, as the sign-in needs it.
struct ProviderAccount {
  std::string subject;
  std::string email;  // normalised; empty when the provider gave no verified address
  std::optional<std::string> name;
};

// What a route may carry.
inline constexpr std::size_t kSmallBodyBytes = 16UL * 1024;  // sign-in, sign-up, names, codes
inline constexpr std::size_t kSettingsBodyBytes = 64UL * 1024;
inline constexpr std::size_t kDailyStatsBodyBytes = 4u << 20;
// A route bounded by the server's own body bound alone (ServerConfig::max_body_bytes).
inline constexpr std::size_t kServerBodyBytes = SIZE_MAX;
// Bodies above this size take one of the few slots for large bodies, and the heap is given back
// to the system after them.
inline constexpr std::size_t kLargeBodyBytes = 1u << 20;
// The time a small body may take to arrive after its head. A request to a route that takes no
// body, or to no route at all, is held to it too (and to kSmallBodyBytes).
inline constexpr std::chrono::seconds kSmallBodyDeadline{10};
// A route whose body may take the server's whole body deadline (ServerConfig::body_deadline).
inline constexpr std::chrono::seconds kServerBodyDeadline{0};
inline constexpr int kLargeBodySlots = 2;
inline constexpr int kDownloadsAtOnce = 8;

// The client as the limits count it: the peer's address.
std::string ClientOf(const httplib::Request& req);

struct Server::Impl {
  ServerConfig config;
  Storage& storage;
  TokenSigner signer;
  SignInLimiter limiter;            // failed sign-ins by address and client
  SignInLimiter account_limiter;    // failed sign-ins by address, from any client
  SignInLimiter authorize_limiter;  // OAuth sign-ins begun by client
  // Argon2id takes its memory cost per hash; a bound on hashes at once bounds the memory.
  std::counting_semaphore<64> hashing{4};
  // Bounds the memory of large bodies: each is read, parsed and stored holding one slot.
  std::counting_semaphore<64> large_bodies{kLargeBodySlots};
  // Bounds the workers that slow downloaders may hold.
  std::counting_semaphore<64> downloads{kDownloadsAtOnce};
  std::string dummy_hash;  // verified against when an address is unknown, so timing tells nothing
  GuardedHttpServer http;
  int listen_fd = -1;  // the listening socket, once bound

  Impl(ServerConfig c, Storage& s);
  // Sets the HTTP front up and serves every route of the table.
  void Routes();

  // A route's work, given its checked request: its answer, or the failure of a storage call
  // (answered 500, the cause logged).
  using Handler = Result<Reply> (Impl::*)(const Request&);
  enum class Body { kNone, kText, kJson };
  // Everything about a route: how it is reached, what its request may carry and who does the work.
  struct Route {
    const char* method;
    const char* path;         // a pattern when it captures (the release files)
    bool account = false;     // authenticated before the body is read
    Body body = Body::kNone;  // kJson: refused with 400 unless it parses
    // At most this many bytes of body (413 beyond), and never more than the server's bound. Zero
    // for a route that takes no body: a small one is tolerated and ignored.
    std::size_t body_bytes = 0;
    // The records a push may hold, counted by its reader as it reads (wire.h); zero for a route
    // without records.
    std::size_t rows = 0;
    // The time its body may take to arrive after the head (kServerBodyDeadline: the server's).
    std::chrono::seconds body_deadline = kSmallBodyDeadline;
    Handler handler = nullptr;
  };
  // Every route of the server, one row each.
  static std::span<const Route> RouteTable();
  // The row of `method` and `path`; nothing for a path no row names as it stands.
  static const Route* FindRoute(std::string_view method, std::string_view path);
  // The body bound of `route` on this server: its own, within the server's.
  std::size_t BodyLimit(const Route& route) const;
  // Serves `route` through the shared path: the account checked, the body read (at most
  // BodyLimit bytes, large ones one slot at a time) and parsed as its row says, then the
  // handler's answer sent.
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
  Result<Reply> Authorize(const Request& req);
  Result<Reply> Callback(const Request& req);
  Result<Reply> ReturnScript(const Request& req);
  Result<Reply> ReturnStyle(const Request& req);
  Result<Reply> ReleaseFile(const Request& req);

  // The account id the access token of an Authorization header ("Bearer <token>") signs in
  // as, when the token is valid; otherwise the refusal's text.
  Result<std::string> TokenSubject(std::string_view authorization) const;
  // How the HTTP front reads the body a request head declares (GuardedHttpServer).
  BodyRule RuleFor(const RequestHead& head) const;
  // The account whose valid access token the request carries as bearer; otherwise answers 401
  // and nothing.
  std::optional<UserRecord> Authenticate(const httplib::Request& req, httplib::Response& res);
  // The account a provider's identity signs in as: linked before, or the account of the
  // provider's verified address (made when there is none). Otherwise why the sign-in failed.
  Result<std::variant<UserRecord, SignInEnd>> SignInWithIdentity(const std::string& provider,
                                                                 const ProviderAccount& account);
  // The callback's work once its state is taken: the code exchanged and the account signed in.
  Result<SignInEnd> FinishSignIn(const Request& req, const std::string& browser);
  // A new session for `user`: {"user": ..., "tokens": ...}.
  Json SessionJson(const UserRecord& user);
  // Verifies (or hashes) under the bound on concurrent hashes.
  bool Verify(const std::string& hash, const std::string& password);
  Result<std::string> Hash(const std::string& password);
};

}  // namespace talvex::backend
