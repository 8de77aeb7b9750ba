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

Result<Reply> Server::Impl::SignUp(const Request& req) {
  auto credentials = ReadCredentials(*req.body, /*with_name=*/true);
  if (!credentials) return Reply::Refusal(400, credentials.error().message);
  if (!LooksLikeEmail(credentials->email)) {
    return Reply::Refusal(400, kInvalidEmailFormat);
  }
  if (auto ok = CheckNewPassword(credentials->password); !ok)
    return Reply::Refusal(400, ok.error().message);

  ASSIGN_OR_RETURN(auto hash, Hash(credentials->password));
  // The address is not confirmed by signing up: only the administrator (or a provider that
  // vouches for it) confirms it.
  UserRecord user{RandomUuid(), credentials->email, credentials->name, std::move(hash), false};
  ASSIGN_OR_RETURN(auto created, storage.CreateUser(user));
  if (!created) return Reply::Refusal(400, "User already registered");
  if (config.require_confirmation) {
    return Reply::Answer(Json{{"user", nullptr},
                              {"tokens", nullptr},
                              {"message", kConfirmationMessage},
                              {"requiresConfirmation", true}});
  }
  Json answer = SessionJson(*created);
  answer["message"] = nullptr;
  answer["requiresConfirmation"] = false;
  return Reply::Answer(answer);
}

Result<Reply> Server::Impl::SignIn(const Request& req) {
  auto credentials = ReadCredentials(*req.body, /*with_name=*/false);
  if (!credentials) return Reply::Refusal(400, credentials.error().message);
  // The attempt is taken before the password is hashed, so guesses sent at once are limited
  // like guesses sent one after another.
  const std::string key = credentials->email + '\n' + ClientOf(req.http);
  const auto now = SignInLimiter::Clock::now();
  if (!limiter.Reserve(key, now)) {
    return Reply::Refusal(429,
                          "Too many failed sign-ins for this address; wait a minute and try again");
  }
  // The account's own count is never forgotten by a success: a guesser's failures stay counted
  // while its owner signs in.
  if (!account_limiter.Reserve(credentials->email, now)) {
    limiter.GiveBack(key);  // a client held up by others' guesses keeps its own attempts
    return Reply::Refusal(
        429, "Too many failed sign-ins for this address; wait a few seconds and try again");
  }
  ASSIGN_OR_RETURN(auto user, storage.FindUserByEmail(credentials->email));
  const bool has_password = user && !user->password_hash.empty();
  const bool matches =
      Verify(has_password ? user->password_hash : dummy_hash, credentials->password);
  if (!has_password || !matches) return Reply::Refusal(400, kInvalidCredentials);
  limiter.Succeeded(key);
  if (config.require_confirmation && !user->confirmed)
    return Reply::Refusal(400, "Email not confirmed");
  return Reply::Answer(SessionJson(*user));
}

Result<Reply> Server::Impl::ExchangeCode(const Request& req) {
  const Json& body = *req.body;
  if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
    return Reply::Refusal(400, "code must be a text");
  }
  const std::string code = body["code"].get<std::string>();
  if (code.empty()) return Reply::Refusal(400, "Invalid or expired authorization code");
  ASSIGN_OR_RETURN(auto user_id, storage.TakeExchangeCode(Sha256Hex(code), UnixNow()));
  if (!user_id) return Reply::Refusal(400, "Invalid or expired authorization code");
  ASSIGN_OR_RETURN(auto user, storage.FindUserById(*user_id));
  if (!user) return Reply::Refusal(400, "Invalid or expired authorization code");
  return Reply::Answer(SessionJson(*user));
}

Result<Reply> Server::Impl::GetUser(const Request& req) {
  return Reply::Answer(AuthUserJson(*req.user));
}

Result<Reply> Server::Impl::UpdateUser(const Request& req) {
  const Json& body = *req.body;
  UserRecord& user = *req.user;
  if (!body.is_object()) return Reply::Refusal(400, "Request body must be a JSON object");
  auto data = body.find("data");
  if (data != body.end()) {
    if (!data->is_object()) return Reply::Refusal(400, "data must be a JSON object");
    auto name = data->find("name");
    if (name != data->end()) {
      if (!name->is_string()) return Reply::Refusal(400, "data.name must be a text");
      const std::string stored = StoredText(name->get<std::string>());
      ASSIGN_OR_RETURN(bool changed, storage.SetUserName(user.id, stored));
      (void)changed;  // an account that went meanwhile answers with the record it had
      user.name = stored;
    }
  }
  return Reply::Answer(AuthUserJson(user));
}

Result<Reply> Server::Impl::UpdateProfile(const Request& req) {
  const std::string id = ProfileId(req.http);
  if (id.empty())
    return Reply::Refusal(400, "The profile is chosen with the query id=eq.<user id>");
  if (id != req.user->id)
    return Reply::Refusal(403, "A profile can only be changed by its own account");
  auto body = ParseBody(req.text);
  if (!body) return Reply::Refusal(400, body.error().message);
  if (!body->is_object() || !body->contains("name") || !(*body)["name"].is_string()) {
    return Reply::Refusal(400, "name must be a text");
  }
  ASSIGN_OR_RETURN(bool changed, storage.SetProfileName(
                                     req.user->id, StoredText((*body)["name"].get<std::string>())));
  (void)changed;  // a profile that went meanwhile is not an error of the request
  return Reply::NoContent();
}

}  // namespace talvex::backend
