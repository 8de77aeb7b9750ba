#include "backend/server.h"

#include <sys/socket.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "backend/server_impl.h"
#include "backend/wire.h"
#include "base/unicode_text.h"

namespace talvex::backend {
namespace {

constexpr std::string_view kApiPrefixes[] = {"/functions/v1/", "/rest/v1/"};
constexpr std::string_view kUserPath = "/auth/v1/user";
constexpr int kListenBacklog = 1024;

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

// "Bearer <token>" (the scheme in any letter case); empty when the header is not of that form.
std::string BearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() <= 7) return {};
  if (text::AsciiLowercase(std::string_view(header).substr(0, 7)) != "bearer ") return {};
  return header.substr(7);
}

}  // namespace

void ReplyJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(DumpJson(body), "application/json");
}

// The program shows a refusal's body to the person as it comes, so it is the sentence alone.
void ReplyError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

void ReplyStorageError(httplib::Response& res, const Error& error) {
  Log().error("storage: {}", error.message);
  ReplyError(res, 500, "The server could not store or read the data; please try again later");
}

Json AccessTokenClaims(const std::string& user_id, const std::string& email, std::int64_t now,
                       std::chrono::seconds lifetime) {
  return Json{{"iss", "talvex-backend"}, {"sub", user_id},           {"email", email},
              {"role", "authenticated"}, {"aud", "authenticated"}, {"iat", now},
              {"exp", now + lifetime.count()}};
}

std::string MakeAnonKey(const TokenSigner& signer, std::int64_t now) {
  return signer.Sign(Json{{"iss", "talvex-backend"}, {"role", "anon"}, {"iat", now}});
}

Server::Impl::Impl(ServerConfig c, Storage& s)
    : config(std::move(c)),
      storage(s),
      signer(config.jwt_secret),
      limiter(config.sign_in_failures_per_minute, std::chrono::seconds(60)) {}

std::optional<UserRecord> Server::Impl::Authenticate(const httplib::Request& req, httplib::Response& res) {
  const std::string token = BearerToken(req);
  if (token.empty()) {
    ReplyError(res, 401, "Missing access token: sign in again");
    return std::nullopt;
  }
  auto claims = signer.Verify(token);
  if (!claims || claims->value("role", "") != "authenticated" || !(*claims)["sub"].is_string() ||
      !(*claims)["exp"].is_number_integer()) {
    ReplyError(res, 401, "Invalid access token: sign in again");
    return std::nullopt;
  }
  if ((*claims)["exp"].get<std::int64_t>() <= UnixNow()) {
    ReplyError(res, 401, "Access token has expired: sign in again");
    return std::nullopt;
  }
  auto user = storage.FindUserById((*claims)["sub"].get<std::string>());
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
  Json tokens = Json::object();
  tokens["accessToken"] = signer.Sign(claims);
  // The program never refreshes; the refresh token is an opaque value it keeps.
  tokens["refreshToken"] = RandomToken();
  tokens["expiresAt"] = claims["exp"];
  Json out = Json::object();
  out["user"] = UserJson(user);
  out["tokens"] = std::move(tokens);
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
  // A large push from a busy or slow client may pause for a while between reads.
  http.set_read_timeout(30, 0);
  http.set_write_timeout(30, 0);
  const int threads = config.threads;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };

  // The library's own socket options (address reuse), and the socket kept to widen its backlog.
  http.set_socket_options([this](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd = fd;
  });

  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!NeedsApiKey(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    if (!ConstantTimeEquals(req.get_header_value("apikey"), config.anon_key)) {
      ReplyError(res, 401, "Invalid API key");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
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
  http.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown exception";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    Log().error("{} {}: internal error: {}", req.method, req.path, what);
    ReplyError(res, 500, "Internal server error");
  });
  // The path only: queries carry OAuth codes and states.
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    Log().info("{} {} {}", req.method, req.path, res.status);
  });

  AccountRoutes();
  SyncRoutes();
  OAuthRoutes();
  ReleaseRoutes();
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
