// The OAuth pages the browser visits: the authorize page sends it to the provider with a fresh
// single-use state; the provider sends it back to the callback page with a code, which the
// server exchanges for the provider's account; the callback answers a page of this server that
// hands the program's talvex://auth/callback link, with the session's tokens in its fragment, to
// the program (oauth_return_page.h).
#include <algorithm>

#include "backend/oauth_return_page.h"
#include "backend/server_impl.h"
#include "backend/wire.h"
#include "base/http_client.h"
#include "records/account_fields.h"

namespace talvex::backend {
namespace {

constexpr std::string_view kRedirectTarget = "talvex://auth/callback";
constexpr std::int64_t kStateLifetime = 600;  // seconds
constexpr std::int64_t kCodeLifetime = 300;
constexpr std::int64_t kMaxLiveStates =
    10000;  // sign-ins begun and not finished, all clients together
constexpr std::int64_t kMaxStatesPerClient = 20;  // of them, begun from one client
// Ties a sign-in to the browser that began it: set by the authorize page, needed at the callback.
constexpr std::string_view kBrowserCookie = "talvex_oauth";
// The program's own value for its sign-in, given to the authorize page and handed back in the
// talvex:// link, so that the program can tell its own sign-in's answer from anybody else's.
constexpr char kClientStateKey[] = "client_state";
constexpr std::size_t kMinClientState = 16;
constexpr std::size_t kMaxClientState = 128;

// A client state stands unencoded in a cookie and in the talvex:// link: URL-safe base64 only.
bool IsClientState(std::string_view text) {
  if (text.size() < kMinClientState || text.size() > kMaxClientState) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The browser's cookie: its random value, then '.' and the program's client state when the
// sign-in has one. The state row is stored under a hash of the whole cookie, so the client state
// that comes back with it is the one the authorize page was given.
std::string BrowserCookieValue(std::string_view browser, std::string_view client_state) {
  return client_state.empty() ? std::string(browser)
                              : std::string(browser) + "." + std::string(client_state);
}
std::string ClientStateOf(std::string_view cookie) {
  const auto dot = cookie.find('.');
  return dot == std::string_view::npos ? std::string() : std::string(cookie.substr(dot + 1));
}

// How a state is stored: together with the browser's cookie, so that only the browser that
// began the sign-in can finish it.
std::string StateKey(std::string_view state, std::string_view browser) {
  return Sha256Hex(std::string(state) + "." + std::string(browser));
}

// The value of the cookie `name` in the request's Cookie headers; empty when there is none.
std::string CookieValue(const httplib::Request& req, std::string_view name) {
  const auto count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::size_t start = 0;
    while (start < header.size()) {
      auto end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      std::string_view piece = std::string_view(header).substr(start, end - start);
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      if (piece.size() > name.size() && piece.substr(0, name.size()) == name &&
          piece[name.size()] == '=') {
        return std::string(piece.substr(name.size() + 1));
      }
      start = end + 1;
    }
  }
  return {};
}

std::string Label(const std::string& provider) {
  return provider == "google" ? "Google" : "GitHub";
}

// One request to a provider: https, or http on loopback only; bounded in time.
Result<Json> ProviderCall(const std::string& method, const std::string& url, http::Headers headers,
                          std::string body) {
  if (!http::IsSecureOrLoopback(url)) return Fail("the provider's address must be https");
  http::Request request;
  request.method = method;
  request.url = url;
  request.allow_plain_http = http::IsLoopback(url);
  request.headers = std::move(headers);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("User-Agent", "talvex-backend");
  request.body = std::move(body);
  request.connect_timeout = std::chrono::seconds(10);
  request.stall_timeout = std::chrono::seconds(15);
  request.total_timeout = std::chrono::seconds(20);
  auto response = http::Perform(request);
  if (!response) return Fail("the provider cannot be reached");
  if (response->status < 200 || response->status > 299) {
    return Fail("the provider answered status {}", response->status);
  }
  auto value = ParseJson(response->body);
  if (!value) return Fail("the provider's answer is not JSON");
  return value;
}

std::string JsonText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return {};
}

Result<ProviderAccount> FetchAccount(const std::string& provider_name,
                                     const OAuthProvider& provider,
                                     const std::string& access_token) {
  const http::Headers bearer = {{"Authorization", "Bearer " + access_token}};
  ASSIGN_OR_RETURN(Json user, ProviderCall("GET", provider.user_url, bearer, ""));
  if (!user.is_object()) return Fail("the provider's user record is not an object");
  ProviderAccount account;
  account.subject = JsonText(user, provider_name == "google" ? "sub" : "id");
  if (account.subject.empty()) return Fail("the provider's user record has no id");
  std::string name = JsonText(user, "name");
  if (name.empty() && provider_name == "github") name = JsonText(user, "login");
  if (!name.empty()) account.name = StoredText(name);
  if (provider_name == "google") {
    if (user.value("email_verified", false))
      account.email = NormaliseEmail(JsonText(user, "email"));
  } else if (!provider.emails_url.empty()) {
    // GitHub's user record may hide the address; the list says which one is verified.
    ASSIGN_OR_RETURN(Json emails, ProviderCall("GET", provider.emails_url, bearer, ""));
    if (emails.is_array()) {
      for (const auto& entry : emails) {
        if (entry.is_object() && entry.value("primary", false) && entry.value("verified", false)) {
          account.email = NormaliseEmail(JsonText(entry, "email"));
        }
      }
    }
  }
  return account;
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += http::PercentEncode(key) + "=" + http::PercentEncode(value);
  }
  return out;
}

// A callback without a live state of this browser: a sign-in link from another browser, a used
// or an expired one.
SignInEnd StaleSignIn() {
  return {400, "Sign-in failed",
          "This sign-in link has expired or was already used, or it was opened in another "
          "browser than the one that started the sign-in. Start the sign-in again from Talvex.",
          ""};
}

SignInEnd Failed(int status, std::string text) {
  return {status, "Sign-in failed", std::move(text), ""};
}

}  // namespace

Reply Reply::Page(int status, std::string_view title, std::string_view text) {
  return ReturnPage(SignInEnd{status, std::string(title), std::string(text), ""});
}

Result<Reply> Server::Impl::Authorize(const Request& req) {
  const httplib::Request& http = req.http;
  const std::string name = http.get_param_value("provider");
  if (name != "google" && name != "github")
    return Reply::Page(400, "Sign-in failed", "Unknown sign-in provider.");
  if (http.get_param_value("redirect_to") != kRedirectTarget) {
    return Reply::Page(400, "Sign-in failed",
                       "This sign-in address may only return to the Talvex program.");
  }
  auto configured = config.oauth.providers.find(name);
  if (configured == config.oauth.providers.end()) {
    return Reply::Page(404, "Sign-in with " + Label(name) + " is not available",
                       "Sign-in with " + Label(name) +
                           " is not configured on this server. Sign in with your e-mail address "
                           "and password instead.");
  }
  const std::string client_state = http.get_param_value(kClientStateKey);
  if (http.has_param(kClientStateKey) && !IsClientState(client_state)) {
    return Reply::Page(400, "Sign-in failed",
                       "This sign-in address is malformed. Start the sign-in again from Talvex.");
  }
  const OAuthProvider& provider = configured->second;
  if (!authorize_limiter.Reserve(ClientOf(http), SignInLimiter::Clock::now())) {
    return Reply::Page(429, "Too many sign-ins",
                       "Too many sign-ins were started from here. Wait a minute and try again.");
  }
  const std::string state = RandomToken();
  const std::string browser = BrowserCookieValue(RandomToken(), client_state);
  ASSIGN_OR_RETURN(bool stored,
                   storage.PutOAuthState(StateKey(state, browser), name, UnixNow() + kStateLifetime,
                                         kMaxLiveStates, ClientOf(http), kMaxStatesPerClient));
  if (!stored) {
    return Reply::Page(
        503, "Sign-in is busy",
        "Too many sign-ins are in progress on this server. Try again in a few minutes.");
  }
  const std::string separator = provider.authorize_url.find('?') == std::string::npos ? "?" : "&";
  Reply reply =
      Reply::Redirect(provider.authorize_url + separator +
                      FormEncode({{"response_type", "code"},
                                  {"client_id", provider.client_id},
                                  {"redirect_uri", config.oauth.public_url + "/auth/v1/callback"},
                                  {"scope", provider.scope},
                                  {"state", state}}));
  const bool secure = config.oauth.public_url.rfind("https://", 0) == 0;
  reply.headers.emplace_back(
      "Set-Cookie", std::string(kBrowserCookie) + "=" + browser +
                        "; Path=/auth/v1/callback; Max-Age=" + std::to_string(kStateLifetime) +
                        "; HttpOnly; SameSite=Lax" + (secure ? "; Secure" : ""));
  return reply;
}

Result<Reply> Server::Impl::Callback(const Request& req) {
  const std::string browser = CookieValue(req.http, kBrowserCookie);
  auto finished = FinishSignIn(req, browser);
  if (!finished) {
    (void)Reply::StorageFailure(finished.error());  // logs the cause; the page says the rest
    finished = Failed(500, "The server could not finish the sign-in. Please try again later.");
  }
  Reply reply = ReturnPage(*finished);
  // The cookie has done its work, whatever comes of this visit.
  reply.headers.emplace_back(
      "Set-Cookie",
      std::string(kBrowserCookie) + "=; Path=/auth/v1/callback; Max-Age=0; HttpOnly; SameSite=Lax");
  return reply;
}

Result<Reply> Server::Impl::ReturnScript(const Request&) { return ReturnScriptFile(); }
Result<Reply> Server::Impl::ReturnStyle(const Request&) { return ReturnStyleFile(); }

Result<SignInEnd> Server::Impl::FinishSignIn(const Request& req, const std::string& browser) {
  const httplib::Request& http = req.http;
  const std::string state = http.get_param_value("state");
  if (state.empty() || browser.empty()) return StaleSignIn();
  ASSIGN_OR_RETURN(auto provider_name, storage.TakeOAuthState(StateKey(state, browser), UnixNow()));
  if (!provider_name) return StaleSignIn();
  auto configured = config.oauth.providers.find(*provider_name);
  if (configured == config.oauth.providers.end())
    return Failed(404, "This sign-in provider is no longer configured on this server.");
  const std::string label = Label(configured->first);
  if (http.has_param("error") || http.get_param_value("code").empty()) {
    return SignInEnd{400, "Sign-in cancelled", "The sign-in with " + label + " was not completed.",
                     ""};
  }
  const OAuthProvider& provider = configured->second;
  auto token = ProviderCall(
      "POST", provider.token_url, {{"Content-Type", "application/x-www-form-urlencoded"}},
      FormEncode({{"grant_type", "authorization_code"},
                  {"code", http.get_param_value("code")},
                  {"redirect_uri", config.oauth.public_url + "/auth/v1/callback"},
                  {"client_id", provider.client_id},
                  {"client_secret", provider.client_secret}}));
  // The provider's token answer: OAuth 2.0's own field, not one of the session's records.
  const std::string access_token = token ? JsonText(*token, "access_token") : "";
  if (access_token.empty())
    return Failed(502, label + " did not accept the sign-in. Please try again.");
  auto account = FetchAccount(configured->first, provider, access_token);
  if (!account) return Failed(502, "Your " + label + " account could not be read.");

  ASSIGN_OR_RETURN(auto signed_in, SignInWithIdentity(configured->first, *account));
  if (auto* refusal = std::get_if<SignInEnd>(&signed_in)) return std::move(*refusal);
  const UserRecord& user = std::get<UserRecord>(signed_in);
  const Json session = SessionJson(user);
  const std::string code = RandomToken();
  RETURN_IF_ERROR(storage.PutExchangeCode(Sha256Hex(code), user.id, UnixNow() + kCodeLifetime));
  const std::string client_state = ClientStateOf(browser);
  // The tokens stand in the fragment only, under their snake_case names: it never goes to a
  // server, nor into a referrer.
  using records::account::kAccessToken, records::account::kExpiresAt,
      records::account::kRefreshToken;
  const Json& tokens = session.at("tokens");
  const std::string fragment = fmt::format(
      "{}={}&{}={}&{}={}", kAccessToken.column, tokens.at(kAccessToken.camel).get<std::string>(),
      kRefreshToken.column, tokens.at(kRefreshToken.camel).get<std::string>(), kExpiresAt.column,
      tokens.at(kExpiresAt.camel).get<std::int64_t>());
  return SignInEnd{
      200, "Sign-in finished",
      "The sign-in with " + label + " has finished. You can close this browser tab.",
      std::string(kRedirectTarget) + "#" + fragment + "&token_type=bearer&code=" + code +
          (client_state.empty() ? "" : "&" + std::string(kClientStateKey) + "=" + client_state)};
}

Result<std::variant<UserRecord, SignInEnd>> Server::Impl::SignInWithIdentity(
    const std::string& provider, const ProviderAccount& account) {
  ASSIGN_OR_RETURN(auto linked, storage.UserForIdentity(provider, account.subject));
  if (linked) {
    ASSIGN_OR_RETURN(auto user, storage.FindUserById(*linked));
    if (user) return std::move(*user);
  }
  if (account.email.empty() || !LooksLikeEmail(account.email)) {
    return Failed(400, "Your " + Label(provider) +
                           " account has no verified e-mail address, which Talvex needs.");
  }
  // The provider vouches for the address. An account with it whose address was confirmed is the
  // same person's; one whose address nobody confirmed may have been made by anyone, so the
  // provider's user takes the address over with a fresh account, and the old password and
  // sessions sign in no more.
  ASSIGN_OR_RETURN(auto existing, storage.FindUserByEmail(account.email));
  UserRecord user;
  if (existing && existing->confirmed) {
    user = std::move(*existing);
  } else if (existing) {
    UserRecord fresh{RandomUuid(), account.email, account.name, "", true};
    ASSIGN_OR_RETURN(auto replaced, storage.ReplaceUnconfirmedUser(existing->id, fresh));
    if (!replaced) {
      return Failed(409, "Your account changed during the sign-in. Please try again.");
    }
    user = std::move(*replaced);
  } else {
    UserRecord fresh{RandomUuid(), account.email, account.name, "", true};
    ASSIGN_OR_RETURN(auto created, storage.CreateUser(fresh));
    if (created) {
      user = std::move(*created);
    } else {  // made by a sign-up that came in between
      ASSIGN_OR_RETURN(auto again, storage.FindUserByEmail(account.email));
      if (!again) return Fail("account vanished");
      user = std::move(*again);
    }
  }
  RETURN_IF_ERROR(storage.LinkIdentity(provider, account.subject, user.id));
  return user;
}

}  // namespace talvex::backend
