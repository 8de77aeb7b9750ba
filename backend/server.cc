#include "backend/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "backend/server_impl.h"
#include "backend/wire.h"
#include "base/scoped_fd.h"
#include "base/unicode_text.h"

namespace talvex::backend {
namespace {

constexpr std::string_view kApiPrefixes[] = {"/functions/v1/", "/rest/v1/"};
constexpr std::string_view kUserPath = "/auth/v1/user";
constexpr int kListenBacklog = 1024;
constexpr int kAuthorizePerMinute = 30;  // OAuth sign-ins one client may begin
constexpr auto kLargeBodyWait = std::chrono::seconds(10);
// Failed sign-ins to one address from all clients together: beyond this many in a minute, one
// more each kAccountSpacing. Guessing from many addresses slows down to that pace, and the
// owner still signs in, at worst after a few seconds.
constexpr int kAccountFailuresPerMinute = 10;
constexpr auto kAccountSpacing = std::chrono::seconds(3);

spdlog::logger& Log() {
  static auto logger = [] {
    auto made = std::make_shared<spdlog::logger>("talvex-backend",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
    made->set_level(spdlog::level::info);
    return made;
  }();
  return *logger;
}

bool NeedsApiKey(const std::string& path) {
  if (path == kUserPath) return true;
  for (auto prefix : kApiPrefixes) {
    if (path.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Outside text as it goes into the log: printable ASCII stays, every other byte (line breaks,
// escapes, the backslash itself) is written \xNN, so no request can forge or hide a log line.
std::string LogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out.push_back(c);
    } else {
      out += fmt::format("\\x{:02x}", u);
    }
  }
  return out;
}

bool HasBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// "Bearer <token>" (the scheme in any letter case); empty when the header is not of that form.
std::string BearerToken(std::string_view header) {
  if (header.size() <= 7) return {};
  if (text::AsciiLowercase(header.substr(0, 7)) != "bearer ") return {};
  return std::string(header.substr(7));
}

}  // namespace

// The program shows a refusal's body to the person as it comes, so it is the sentence alone.
void ReplyError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

std::string ClientOf(const httplib::Request& req) { return req.remote_addr; }

Reply Reply::Answer(const Json& body) { return Reply{200, DumpJson(body), "application/json"}; }

Reply Reply::Refusal(int status, std::string_view text) {
  return Reply{status, std::string(text), "text/plain; charset=utf-8"};
}

Reply Reply::NoContent() { return Reply{204, "", ""}; }

Reply Reply::Redirect(std::string target) {
  Reply reply{302, "", ""};
  reply.location = std::move(target);
  return reply;
}

namespace {

// Answers the file `path` from disk a piece at a time, holding one of `slots` until it is sent.
void SendFile(httplib::Response& res, const std::filesystem::path& path,
              const std::string& content_type, std::counting_semaphore<64>& slots) {
  if (!slots.try_acquire()) {
    return ReplyError(res, 503, "Too many downloads at once; please try again in a minute");
  }
  ScopedFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!opened.is_valid() || ::fstat(opened.get(), &info) != 0) {
    slots.release();
    return ReplyError(res, 404, "Not found");
  }
  // Shared by the provider and the releaser (the library copies both); the releaser closes it.
  auto file = std::make_shared<ScopedFd>(std::move(opened));
  res.status = 200;
  res.set_content_provider(
      static_cast<std::size_t>(info.st_size), content_type,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        constexpr std::size_t kPiece = std::size_t{64} * 1024;
        std::vector<char> piece(std::min(length, kPiece));
        const ssize_t n =
            ::pread(file->get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;  // the file shrank or failed: the answer is cut off
        return sink.write(piece.data(), static_cast<std::size_t>(n));
      },
      [file, &slots](bool) {
        file->Reset();
        slots.release();
      });
}

void Send(httplib::Response& res, const Result<Reply>& reply,
          std::counting_semaphore<64>& download_slots) {
  if (!reply) return ReplyStorageError(res, reply.error());
  for (const auto& [name, value] : reply->headers) res.set_header(name, value);
  if (!reply->location.empty()) res.set_redirect(reply->location, reply->status);
  if (reply->file) return SendFile(res, *reply->file, reply->content_type, download_slots);
  res.status = reply->status;
  if (reply->status != 204 && !reply->content_type.empty())
    res.set_content(reply->body, reply->content_type);
}

}  // namespace

Reply Reply::StorageFailure(const Error& error) {
  Log().error("storage: {}", LogText(error.message));
  return Refusal(500, "The server could not store or read the data; please try again later");
}

void ReplyStorageError(httplib::Response& res, const Error& error) {
  const Reply reply = Reply::StorageFailure(error);
  ReplyError(res, reply.status, reply.body);
}

Json AccessTokenClaims(const std::string& user_id, const std::string& email, std::int64_t now,
                       std::chrono::seconds lifetime) {
  return Json{{"iss", "talvex-backend"},      {"sub", user_id},         {"email", email},
              {"role", "authenticated"},      {"aud", "authenticated"}, {"iat", now},
              {"exp", now + lifetime.count()}};
}

std::string MakeAnonKey(const TokenSigner& signer, std::int64_t now) {
  return signer.Sign(Json{{"iss", "talvex-backend"}, {"role", "anon"}, {"iat", now}});
}

Server::Impl::Impl(ServerConfig c, Storage& s)
    : config(std::move(c)),
      storage(s),
      signer(config.jwt_secret),
      limiter(config.sign_in_failures_per_minute, std::chrono::seconds(60)),
      account_limiter(kAccountFailuresPerMinute, std::chrono::seconds(60), kAccountSpacing),
      authorize_limiter(kAuthorizePerMinute, std::chrono::seconds(60)),
      http(ConnectionLimits{.workers = static_cast<std::size_t>(std::max(config.threads, 1))},
           [this](const RequestHead& head) { return RuleFor(head); }) {}

namespace {

using Impl = Server::Impl;
using enum Impl::Body;

// Every route of the server. A row leaves out what a route does not have: no account, no body,
// no records, the small body deadline.
constexpr Impl::Route kRoutes[] = {
    {.method = "POST",
     .path = "/functions/v1/auth-signup",
     .body = kJson,
     .body_bytes = kSmallBodyBytes,
     .handler = &Impl::SignUp},
    {.method = "POST",
     .path = "/functions/v1/auth-login",
     .body = kJson,
     .body_bytes = kSmallBodyBytes,
     .handler = &Impl::SignIn},
    {.method = "POST",
     .path = "/functions/v1/auth-oauth-callback",
     .body = kJson,
     .body_bytes = kSmallBodyBytes,
     .handler = &Impl::ExchangeCode},
    {.method = "GET", .path = "/auth/v1/user", .account = true, .handler = &Impl::GetUser},
    {.method = "PUT",
     .path = "/auth/v1/user",
     .account = true,
     .body = kJson,
     .body_bytes = kSmallBodyBytes,
     .handler = &Impl::UpdateUser},
    // The profile's id in the query is checked before the body is read as JSON.
    {.method = "PATCH",
     .path = "/rest/v1/profiles",
     .account = true,
     .body = kText,
     .body_bytes = kSmallBodyBytes,
     .handler = &Impl::UpdateProfile},
    {.method = "POST",
     .path = "/functions/v1/sync-settings",
     .account = true,
     .body = kJson,
     .body_bytes = kSettingsBodyBytes,
     .handler = &Impl::PushSettings},
    // The largest push: read straight from its text into rows, never into a document.
    {.method = "POST",
     .path = "/functions/v1/sync-transcriptions",
     .account = true,
     .body = kText,
     .body_bytes = kServerBodyBytes,
     .rows = kMaxHistoryRows,
     .body_deadline = kServerBodyDeadline,
     .handler = &Impl::PushTranscriptions},
    {.method = "POST",
     .path = "/functions/v1/sync-daily-stats",
     .account = true,
     .body = kText,
     .body_bytes = kDailyStatsBodyBytes,
     .rows = kMaxDailyStats,
     .body_deadline = kServerBodyDeadline,
     .handler = &Impl::PushDailyStats},
    // The OAuth pages the browser visits.
    {.method = "GET", .path = "/auth/v1/authorize", .handler = &Impl::Authorize},
    {.method = "GET", .path = "/auth/v1/callback", .handler = &Impl::Callback},
    {.method = "GET", .path = "/auth/v1/return.js", .handler = &Impl::ReturnScript},
    {.method = "GET", .path = "/auth/v1/return.css", .handler = &Impl::ReturnStyle},
    {.method = "GET",
     .path = "/storage/v1/object/public/releases/(.+)",
     .handler = &Impl::ReleaseFile},
};

}  // namespace

std::span<const Server::Impl::Route> Server::Impl::RouteTable() { return kRoutes; }

const Server::Impl::Route* Server::Impl::FindRoute(std::string_view method, std::string_view path) {
  for (const auto& route : kRoutes) {
    if (method == route.method && path == route.path) return &route;
  }
  return nullptr;
}

std::size_t Server::Impl::BodyLimit(const Route& route) const {
  return std::min(route.body_bytes, config.max_body_bytes);
}

namespace {

// Reads the body of `req` whole, at most `limit` bytes; nothing (and the refusal answered) when
// it is larger or cannot be read.
std::optional<std::string> ReadBody(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader, std::size_t limit) {
  std::string body;
  if (req.has_header("Content-Length")) {
    body.reserve(std::min<std::size_t>(
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10), limit));
  }
  bool too_large = false;
  const bool read = reader([&](const char* data, std::size_t size) {
    if (size > limit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (too_large || res.status == 413) {
    ReplyError(res, 413, "Request body is too large");
    return std::nullopt;
  }
  if (!read) {
    ReplyError(res, 400, "The request body could not be read");
    return std::nullopt;
  }
  return body;
}

}  // namespace

void Server::Impl::Serve(const Route& route) {
  auto run = [this, route](const httplib::Request& http_request, httplib::Response& res,
                           UserRecord* user, std::string_view text) {
    Request request{http_request, text, nullptr, user};
    std::optional<Json> parsed;
    if (route.body == Body::kJson) {
      auto body = ParseBody(text);
      if (!body) return ReplyError(res, 400, body.error().message);
      parsed = std::move(*body);
      request.body = &*parsed;
    }
    Send(res, (this->*route.handler)(request), downloads);
  };
  if (route.body == Body::kNone) {
    http.Get(route.path, [this, run, account = route.account](const httplib::Request& req,
                                                              httplib::Response& res) {
      std::optional<UserRecord> user;
      if (account && !(user = Authenticate(req, res))) return;
      run(req, res, user ? &*user : nullptr, {});
    });
    return;
  }
  // An account route authenticates before it reads anything, and reads a large body holding one
  // of the slots for large bodies.
  auto serve = [this, run, account = route.account, limit = BodyLimit(route)](
                   const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
    std::optional<UserRecord> user;
    if (account && !(user = Authenticate(req, res))) return;
    // A chunked body has no length up front: it counts as large.
    const bool large = account && (!req.has_header("Content-Length") ||
                                   std::strtoull(req.get_header_value("Content-Length").c_str(),
                                                 nullptr, 10) > kLargeBodyBytes);
    if (large && !large_bodies.try_acquire_for(kLargeBodyWait)) {
      return ReplyError(res, 503, "The server is busy; please try again in a minute");
    }
    // A body with a length is used where it was received (its bound was checked there); a
    // chunked one is decoded by the library.
    if (auto received = GuardedHttpServer::ReceivedBody()) {
      run(req, res, user ? &*user : nullptr, *received);
    } else if (auto body = ReadBody(req, res, reader, limit)) {
      run(req, res, user ? &*user : nullptr, *body);
    }
    if (large) {
      large_bodies.release();
      ::malloc_trim(0);  // a large body's heap goes back to the system
    }
  };
  const std::string_view method = route.method;
  if (method == "POST")
    http.Post(route.path, std::move(serve));
  else if (method == "PUT")
    http.Put(route.path, std::move(serve));
  else
    http.Patch(route.path, std::move(serve));
}

Result<std::string> Server::Impl::TokenSubject(std::string_view authorization) const {
  const std::string token = BearerToken(authorization);
  if (token.empty()) return Fail("Missing access token: sign in again");
  auto claims = signer.Verify(token);
  if (!claims || claims->value("role", "") != "authenticated" || !(*claims)["sub"].is_string() ||
      !(*claims)["exp"].is_number_integer()) {
    return Fail("Invalid access token: sign in again");
  }
  if ((*claims)["exp"].get<std::int64_t>() <= UnixNow())
    return Fail("Access token has expired: sign in again");
  return (*claims)["sub"].get<std::string>();
}

BodyRule Server::Impl::RuleFor(const RequestHead& head) const {
  const Route* route = FindRoute(head.method, head.path);
  if (route != nullptr && route->body == Body::kNone) route = nullptr;
  BodyRule rule;
  // A route without a body of its own tolerates a small one, read and ignored.
  rule.max_bytes = route ? BodyLimit(*route) : kSmallBodyBytes;
  if (!route && head.chunked) return BodyRule{.refusal = 413, .text = "Request body is too large"};
  // A small body has no reason to take long.
  rule.deadline = route && route->body_deadline == kServerBodyDeadline ? config.body_deadline
                  : route                                              ? route->body_deadline
                                                                       : kSmallBodyDeadline;
  // A chunked body has no length up front: it counts as large.
  rule.large = route && route->account && (head.chunked || head.content_length > kLargeBodyBytes);
  if (rule.large) {
    // A large body is held only for a request that could be served: its key and token are
    // checked before it is read (the account itself once it has come).
    const auto apikey = head.Header("apikey");
    if (!apikey || !ConstantTimeEquals(std::string(*apikey), config.anon_key))
      return BodyRule{.refusal = 401, .text = "Invalid API key"};
    auto subject = TokenSubject(head.Header("Authorization").value_or(""));
    if (!subject) return BodyRule{.refusal = 401, .text = subject.error().message};
  }
  return rule;
}

std::optional<UserRecord> Server::Impl::Authenticate(const httplib::Request& req,
                                                     httplib::Response& res) {
  auto subject = TokenSubject(req.get_header_value("Authorization"));
  if (!subject) {
    ReplyError(res, 401, subject.error().message);
    return std::nullopt;
  }
  auto user = storage.FindUserById(*subject);
  if (!user) {
    ReplyStorageError(res, user.error());
    return std::nullopt;
  }
  if (!*user) {
    ReplyError(res, 401, "The account of this access token no longer exists");
    return std::nullopt;
  }
  return std::move(**user);
}

Json Server::Impl::SessionJson(const UserRecord& user) {
  const std::int64_t now = UnixNow();
  const Json claims = AccessTokenClaims(user.id, user.email, now, config.token_lifetime);
  // The program never refreshes; the refresh token is an opaque value it keeps.
  const SessionTokens tokens{signer.Sign(claims), RandomToken(), claims["exp"].get<std::int64_t>()};
  Json out = Json::object();
  out["user"] = UserJson(user);
  out["tokens"] = TokensJson(tokens);
  return out;
}

bool Server::Impl::Verify(const std::string& hash, const std::string& password) {
  hashing.acquire();
  const bool ok = VerifyPassword(hash, password);
  hashing.release();
  return ok;
}

Result<std::string> Server::Impl::Hash(const std::string& password) {
  hashing.acquire();
  auto hash = HashPassword(password, config.password_cost);
  hashing.release();
  return hash;
}

void Server::Impl::Routes() {
  http.set_payload_max_length(config.max_body_bytes);
  // A request reaches its handler once it has come whole, within its deadlines
  // (GuardedHttpServer); an answer to a client that stops reading is cut off after 30 s.
  http.set_write_timeout(30, 0);

  // The library's own socket options (address reuse), and the socket kept to widen its backlog.
  http.set_socket_options([this](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = fd;
  });

  // Every request passes here before its body is read.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (NeedsApiKey(req.path) &&
        !ConstantTimeEquals(req.get_header_value("apikey"), config.anon_key)) {
      ReplyError(res, 401, "Invalid API key");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A refused request's body may be unread: its connection closes after the answer, so that
  // the body is never taken for a request of its own.
  http.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status >= 400 && HasBody(req)) {
      res.set_header("Connection", "close");
      GuardedHttpServer::CloseAfterResponse();
    }
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404: return ReplyError(res, 404, "Not found");
      case 413: return ReplyError(res, 413, "Request body is too large");
      case 400: return ReplyError(res, 400, "Malformed request");
      default: return ReplyError(res, res.status, "Request refused");
    }
  });
  http.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                const std::exception_ptr& error) {
    std::string what = "unknown exception";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    Log().error("{} {}: internal error: {}", LogText(req.method), LogText(req.path), LogText(what));
    ReplyError(res, 500, "Internal server error");
  });
  // The path only: queries carry OAuth codes and states.
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    Log().info("{} {} {}", LogText(req.method), LogText(req.path), res.status);
  });

  for (const auto& route : RouteTable()) Serve(route);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::Create(ServerConfig config, Storage& storage) {
  RETURN_IF_ERROR(InitCrypto());
  if (config.anon_key.empty()) return Fail("The anonymous key is empty");
  if (config.jwt_secret.size() < 32) return Fail("The token secret is too short");
  auto impl = std::make_unique<Impl>(std::move(config), storage);
  ASSIGN_OR_RETURN(impl->dummy_hash, HashPassword(RandomToken(), impl->config.password_cost));
  impl->Routes();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<int> Server::Bind(const std::string& host, int port) {
  const int bound = port == 0 ? impl_->http.bind_to_any_port(host)
                              : (impl_->http.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Fail("Cannot listen on {}:{}", host, port);
  // The library listens with a backlog of 5: many clients connecting at once would overflow it
  // and some of them lose their connection. Listening again only widens the queue.
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, kListenBacklog);
  return bound;
}

void Server::Run() { impl_->http.listen_after_bind(); }

void Server::Stop() { impl_->http.stop(); }

}  // namespace talvex::backend
