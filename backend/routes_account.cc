// Sign-up, sign-in, the code exchange, the user record and the profile name.
#include "backend/server_impl.h"
#include "backend/wire.h"

namespace talvex::backend {
namespace {

constexpr std::string_view kInvalidCredentials = "Invalid login credentials";
constexpr std::string_view kConfirmationMessage =
    "Your account was created. You can sign in once the server's administrator has confirmed it.";

// The user id in the profiles query "id=eq.<id>", percent-decoded; empty when the query is not
// of that form.
std::string ProfileId(const httplib::Request& req) {
  if (!req.has_param("id")) return {};
  const std::string filter = req.get_param_value("id");
  if (filter.rfind("eq.", 0) != 0) return {};
  return filter.substr(3);
}

}  // namespace

void Server::Impl::AccountRoutes() {
  BodyRoute("POST", "/functions/v1/auth-signup", [this](const httplib::Request&, httplib::Response& res,
                                                         std::string_view text) {
    auto body = ParseBody(text);
    if (!body) return ReplyError(res, 400, body.error().message);
    auto credentials = ReadCredentials(*body, /*with_name=*/true);
    if (!credentials) return ReplyError(res, 400, credentials.error().message);
    if (!LooksLikeEmail(credentials->email)) {
      return ReplyError(res, 400, "Unable to validate email address: invalid format");
    }
    if (auto ok = CheckNewPassword(credentials->password); !ok) return ReplyError(res, 400, ok.error().message);

    auto hash = Hash(credentials->password);
    if (!hash) return ReplyStorageError(res, hash.error());
    // The address is not confirmed by signing up: only the administrator (or a provider that
    // vouches for it) confirms it.
    UserRecord user{RandomUuid(), credentials->email, credentials->name, std::move(*hash), false};
    auto created = storage.CreateUser(user);
    if (!created) return ReplyStorageError(res, created.error());
    if (!*created) return ReplyError(res, 400, "User already registered");
    if (config.require_confirmation) {
      return ReplyJson(res, 200, Json{{"user", nullptr}, {"tokens", nullptr},
                                      {"message", kConfirmationMessage}, {"requiresConfirmation", true}});
    }
    Json answer = SessionJson(**created);
    answer["message"] = nullptr;
    answer["requiresConfirmation"] = false;
    ReplyJson(res, 200, answer);
  });

  BodyRoute("POST", "/functions/v1/auth-login", [this](const httplib::Request& req, httplib::Response& res,
                                                        std::string_view text) {
    auto body = ParseBody(text);
    if (!body) return ReplyError(res, 400, body.error().message);
    auto credentials = ReadCredentials(*body, /*with_name=*/false);
    if (!credentials) return ReplyError(res, 400, credentials.error().message);
    // The attempt is taken before the password is hashed, so guesses sent at once are limited
    // like guesses sent one after another.
    const std::string key = credentials->email + '\n' + ClientOf(req);
    if (!limiter.Reserve(key, SignInLimiter::Clock::now())) {
      return ReplyError(res, 429, "Too many failed sign-ins for this address; wait a minute and try again");
    }
    auto user = storage.FindUserByEmail(credentials->email);
    if (!user) return ReplyStorageError(res, user.error());
    const bool has_password = *user && !(*user)->password_hash.empty();
    const bool matches = Verify(has_password ? (*user)->password_hash : dummy_hash, credentials->password);
    if (!has_password || !matches) return ReplyError(res, 400, kInvalidCredentials);
    limiter.Succeeded(key);
    if (config.require_confirmation && !(*user)->confirmed) return ReplyError(res, 400, "Email not confirmed");
    ReplyJson(res, 200, SessionJson(**user));
  });

  BodyRoute("POST", "/functions/v1/auth-oauth-callback", [this](const httplib::Request&, httplib::Response& res,
                                                                 std::string_view text) {
    auto body = ParseBody(text);
    if (!body) return ReplyError(res, 400, body.error().message);
    if (!body->is_object() || !body->contains("code") || !(*body)["code"].is_string()) {
      return ReplyError(res, 400, "code must be a text");
    }
    const std::string code = (*body)["code"].get<std::string>();
    if (code.empty()) return ReplyError(res, 400, "Invalid or expired authorization code");
    auto user_id = storage.TakeExchangeCode(Sha256Hex(code), UnixNow());
    if (!user_id) return ReplyStorageError(res, user_id.error());
    if (!*user_id) return ReplyError(res, 400, "Invalid or expired authorization code");
    auto user = storage.FindUserById(**user_id);
    if (!user) return ReplyStorageError(res, user.error());
    if (!*user) return ReplyError(res, 400, "Invalid or expired authorization code");
    ReplyJson(res, 200, SessionJson(**user));
  });

  http.Get("/auth/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
    auto user = Authenticate(req, res);
    if (!user) return;
    ReplyJson(res, 200, AuthUserJson(*user));
  });

  AccountBodyRoute("PUT", "/auth/v1/user", [this](const httplib::Request&, httplib::Response& res, UserRecord& user,
                                                   std::string_view text) {
    auto body = ParseBody(text);
    if (!body) return ReplyError(res, 400, body.error().message);
    if (!body->is_object()) return ReplyError(res, 400, "Request body must be a JSON object");
    auto data = body->find("data");
    if (data != body->end()) {
      if (!data->is_object()) return ReplyError(res, 400, "data must be a JSON object");
      auto name = data->find("name");
      if (name != data->end()) {
        if (!name->is_string()) return ReplyError(res, 400, "data.name must be a text");
        const std::string stored = StoredText(name->get<std::string>());
        auto changed = storage.SetUserName(user.id, stored);
        if (!changed) return ReplyStorageError(res, changed.error());
        user.name = stored;
      }
    }
    ReplyJson(res, 200, AuthUserJson(user));
  });

  AccountBodyRoute("PATCH", "/rest/v1/profiles", [this](const httplib::Request& req, httplib::Response& res,
                                                         UserRecord& user, std::string_view text) {
    const std::string id = ProfileId(req);
    if (id.empty()) return ReplyError(res, 400, "The profile is chosen with the query id=eq.<user id>");
    if (id != user.id) return ReplyError(res, 403, "A profile can only be changed by its own account");
    auto body = ParseBody(text);
    if (!body) return ReplyError(res, 400, body.error().message);
    if (!body->is_object() || !body->contains("name") || !(*body)["name"].is_string()) {
      return ReplyError(res, 400, "name must be a text");
    }
    auto changed = storage.SetProfileName(user.id, StoredText((*body)["name"].get<std::string>()));
    if (!changed) return ReplyStorageError(res, changed.error());
    res.status = 204;
  });
}

}  // namespace talvex::backend
