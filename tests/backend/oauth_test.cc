// The OAuth sign-in in the browser, against a provider stand-in on loopback: the authorize page,
// the provider's return to the callback page with a single-use state, and the code exchange.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "backend/server.h"
#include "backend/sqlite_storage.h"
#include "base/json.h"
#include "provider_stand_in.h"
#include "support/temp_dir.h"

namespace talvex::backend {
namespace {

using talvex::testing::FreePort;
using talvex::testing::ProviderStandIn;
using talvex::testing::ReturnLink;

// The server is configured with this as its anon key, and the requests that need one send it back
// as the apikey header.
constexpr const char* kAnon = "anon-key-for-tests";

class OAuthTest : public ::testing::Test {
 protected:
  // An ASSERT inside Start only returns from Start. The wrapper passes the failure on, so a test
  // body does not run against a server that never came up.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start("client-secret")); }
  // Takes the client secret so that a test can start again with another one. The previous server
  // must be stopped and its thread joined first, since assigning to a std::thread that is still
  // joinable ends the process.
  void Start(const std::string& secret) {
    storage_ = std::move(*OpenSqliteStorage(dir_.emplace("backend-oauth") / "backend.db"));
    // The port is picked before the server exists because the public URL in the configuration has
    // to contain it; the callback address given to the provider is built on that URL.
    port_ = FreePort();
    ServerConfig config;
    config.anon_key = kAnon;
    config.jwt_secret = std::string(48, 's');
    config.password_cost = PasswordCost::Minimum();
    config.oauth.public_url = "http://127.0.0.1:" + std::to_string(port_);
    config.oauth.providers["github"] = OAuthProvider{"client-id",
                                                     secret,
                                                     provider_.Url() + "/authorize",
                                                     provider_.Url() + "/token",
                                                     provider_.Url() + "/user",
                                                     provider_.Url() + "/emails",
                                                     "read:user user:email"};
    // The configuration is moved in, but the storage is passed by reference and stays owned by the
    // fixture, so it has to outlive the server.
    server_ = std::move(*Server::Create(std::move(config), *storage_));
    // Binding happens on the test's thread, before Run takes over the new one, so a port that
    // can't be bound is reported here.
    ASSERT_TRUE(server_->Bind("127.0.0.1", port_));
    thread_ = std::thread([this] { server_->Run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Any HTTP answer ends the wait, whatever its status, because a Result is false only when no
    // response came. With 200 tries and 5 ms between them, the sleeps add up to about one second
    // at most.
    for (int i = 0; i < 200 && !client_->Get("/"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    server_->Stop();
    thread_.join();
    server_.reset();
    storage_.reset();
    dir_.reset();
  }

  // What the browser does from the authorize page to the provider and back: answers the
  // callback page's answer.
  // `extra` goes after the authorize page's query.
  httplib::Result Browse(const std::string& extra = "") {
    auto authorize = client_->Get(
        ("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback" + extra).c_str());
    // A failed connection is handed to the caller as a false Result, here and after the provider's
    // hop.
    if (!authorize) return authorize;
    EXPECT_EQ(authorize->status, 302);
    const std::string to_provider = authorize->get_header_value("Location");
    const std::string cookie = authorize->get_header_value("Set-Cookie");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(to_provider.rfind(provider_.Url() + "/authorize?", 0), 0u) << to_provider;
    httplib::Client provider("127.0.0.1",
                             std::stoi(provider_.Url().substr(provider_.Url().rfind(':') + 1)));
    // The client already holds host and port, so the origin is cut off and only path and query are
    // requested.
    auto back = provider.Get(to_provider.substr(provider_.Url().size()).c_str());
    if (!back) return back;
    const std::string callback = back->get_header_value("Location");
    // The provider returns to the server's public URL. Cutting that many characters leaves
    // "/auth/v1/callback?..." with the code and state.
    last_callback_ = callback.substr(("http://127.0.0.1:" + std::to_string(port_)).size());
    // Only the name=value pair before the first semicolon goes back to a server; the rest are
    // attributes for the browser. The pair is kept in a member so that a test can send it again.
    last_cookie_ = cookie.substr(0, cookie.find(';'));
    return client_->Get(last_callback_.c_str(), {{"Cookie", last_cookie_}});
  }
  // The fragment keys of a talvex://auth/callback address.
  static std::map<std::string, std::string> Fragment(const std::string& location) {
    // Values are kept as they stand, without percent-decoding. A piece without "=" is dropped and
    // only the first "=" splits, so "#a=1&b&c=x=y" gives a as "1" and c as "x=y". An address
    // without a fragment gives an empty map.
    std::map<std::string, std::string> keys;
    const auto hash = location.find('#');
    std::string rest = hash == std::string::npos ? "" : location.substr(hash + 1);
    std::size_t start = 0;
    while (start < rest.size()) {
      auto end = rest.find('&', start);
      // The last piece has no "&" after it; taking the end of the string puts start past the size
      // and ends the loop.
      if (end == std::string::npos) end = rest.size();
      const std::string piece = rest.substr(start, end - start);
      const auto eq = piece.find('=');
      if (eq != std::string::npos) keys[piece.substr(0, eq)] = piece.substr(eq + 1);
      start = end + 1;
    }
    return keys;
  }
  // Asks the server whom an access token belongs to. A null Json means that the request failed or
  // the token was not accepted.
  Json UserOf(const std::string& token) {
    auto res =
        client_->Get("/auth/v1/user", {{"apikey", kAnon}, {"Authorization", "Bearer " + token}});
    return res && res->status == 200 ? Json::parse(res->body) : Json();
  }

  ProviderStandIn provider_;
  std::optional<talvex::testing::TempDir> dir_;  // a fresh one each start
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  // Path and query of the latest callback, including its spent state, for replaying.
  std::string last_callback_;
  std::string last_cookie_;  // the browser's cookie from the authorize page
};

TEST_F(OAuthTest, TheBrowserEndsOnAPageThatHandsTheProgramTheTokensOfTheVerifiedAddress) {
  auto callback = Browse();
  ASSERT_TRUE(callback);
  ASSERT_EQ(callback->status, 200) << callback->body;
  const std::string link = ReturnLink(callback->body);
  // On failure only 30 characters are printed: the 23 of the expected prefix and 7 more, not the
  // whole tokens.
  EXPECT_EQ(link.rfind("talvex://auth/callback#", 0), 0u) << link.substr(0, 30);
  auto keys = Fragment(link);
  ASSERT_TRUE(keys.count("access_token") && keys.count("refresh_token") &&
              keys.count("expires_at"));
  EXPECT_GT(std::stoll(keys["expires_at"]), UnixNow());
  Json user = UserOf(keys["access_token"]);
  EXPECT_EQ(user["email"], "ann@example.com") << "the primary verified address, normalised";
  EXPECT_EQ(user["user_metadata"]["name"], "Ann Hub");

  // The page: no redirect, the tokens in the link's fragment only, kept from caches, referrers
  // and other origins.
  EXPECT_FALSE(callback->has_header("Location"));
  EXPECT_EQ(callback->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(callback->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(callback->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(callback->get_header_value("Content-Security-Policy"),
            "default-src 'none'; script-src 'self'; style-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
  // An empty value with Max-Age=0 makes the browser drop the cookie. It replaces only a cookie of
  // the same name and path, so the path counts too.
  EXPECT_EQ(callback->get_header_value("Set-Cookie"),
            "talvex_oauth=; Path=/auth/v1/callback; Max-Age=0; HttpOnly; SameSite=Lax");
  const std::string& page = callback->body;
  // The opening quote is part of the search, so the position found and the next quote enclose the
  // whole link.
  const auto fragment = page.find("\"talvex://auth/callback#");
  ASSERT_NE(fragment, std::string::npos);
  const auto link_end = page.find('"', fragment + 1);
  // The code was not among the keys asserted above. If it were missing, the lookup would give an
  // empty string, which is found at position 0 and fails the range check.
  for (const std::string& secret : {keys["access_token"], keys["refresh_token"], keys["code"]}) {
    const auto at = page.find(secret);
    EXPECT_TRUE(at > fragment && at < link_end) << "in the link's fragment";
    EXPECT_EQ(page.find(secret, at + 1), std::string::npos) << "and nowhere else on the page";
    for (const auto& [name, value] : callback->headers)
      EXPECT_EQ(value.find(secret), std::string::npos) << name;
  }
  EXPECT_NE(callback->body.find(">Open Talvex</a>"), std::string::npos);
  EXPECT_NE(callback->body.find("<script src=\"/auth/v1/return.js\" defer></script>"),
            std::string::npos);
  // The page's policy allows scripts and styles from its own origin only, so both must be served
  // as files by this server.
  for (const char* path : {"/auth/v1/return.js", "/auth/v1/return.css"}) {
    auto file = client_->Get(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status, 200) << path;
    EXPECT_FALSE(file->body.empty()) << path;
    EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  EXPECT_EQ(client_->Get("/auth/v1/return.js")->get_header_value("Content-Type"),
            "text/javascript; charset=utf-8");

  // What the server told the provider.
  ASSERT_EQ(provider_.authorize_queries.size(), 1u);
  auto& query = provider_.authorize_queries[0];
  EXPECT_EQ(query.find("client_id")->second, "client-id");
  EXPECT_EQ(query.find("redirect_uri")->second,
            "http://127.0.0.1:" + std::to_string(port_) + "/auth/v1/callback");
  EXPECT_EQ(query.find("response_type")->second, "code");
  EXPECT_GE(query.find("state")->second.size(), 32u);

  // The code exchange answers the same account once.
  auto headers =
      httplib::Headers{{"apikey", kAnon}, {"Authorization", std::string("Bearer ") + kAnon}};
  // This code comes from the link's fragment and is redeemed at the server with the anon key as
  // bearer, so no user token is needed yet.
  const std::string body = DumpJson(Json{{"code", keys["code"]}});
  auto exchanged =
      client_->Post("/functions/v1/auth-oauth-callback", headers, body, "application/json");
  ASSERT_EQ(exchanged->status, 200);
  Json session = Json::parse(exchanged->body);
  EXPECT_EQ(session["user"]["id"], user["id"]);
  EXPECT_EQ(UserOf(session["tokens"]["accessToken"])["id"], user["id"]);
  auto replayed =
      client_->Post("/functions/v1/auth-oauth-callback", headers, body, "application/json");
  // Headers and body are the same as in the exchange that worked, so the spent code is the only
  // difference.
  EXPECT_EQ(replayed->status, 400);
  EXPECT_EQ(replayed->body, "Invalid or expired authorization code");

  // A second sign-in finds the same account through the linked identity.
  auto again = Browse();
  EXPECT_EQ(UserOf(Fragment(ReturnLink(again->body))["access_token"])["id"], user["id"]);
}

TEST_F(OAuthTest, TheProvidersAddressSignsInToTheConfirmedPasswordAccountOfThatAddress) {
  auto signup =
      client_->Post("/functions/v1/auth-signup", {{"apikey", kAnon}},
                    R"({"email":"ann@example.com","password":"secret-pw"})", "application/json");
  ASSERT_EQ(signup->status, 200);
  const std::string id = Json::parse(signup->body)["user"]["id"];
  ASSERT_TRUE(*storage_->ConfirmUser("ann@example.com"));
  auto callback = Browse();
  EXPECT_EQ(UserOf(Fragment(ReturnLink(callback->body))["access_token"])["id"], id);
}

TEST_F(OAuthTest, AReplayedOrUnknownStateChangesNothing) {
  ASSERT_EQ(Browse()->status, 200);
  const std::string used = last_callback_;
  // Three cases: a state that was already used, one the server never issued, and none at all. Each
  // is sent with the real cookie of the finished sign-in, so a missing cookie is not the reason
  // for the refusal.
  for (const std::string& path :
       {used, std::string("/auth/v1/callback?code=provider-code&state=made-up"),
        std::string("/auth/v1/callback?code=provider-code")}) {
    auto res = client_->Get(path.c_str(), {{"Cookie", last_cookie_}});
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_NE(res->body.find("expired or was already used"), std::string::npos) << path;
    // The same page, with the reason and nothing to open.
    EXPECT_EQ(ReturnLink(res->body), "") << path;
    EXPECT_EQ(res->body.find("<script"), std::string::npos) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy"), "") << path;
  }
  // The one recorded token request belongs to the successful sign-in at the top.
  EXPECT_EQ(provider_.token_bodies.size(), 1u) << "no code was exchanged for the refused states";
}

// The program's own value for its sign-in goes to the authorize page and comes back with the
// tokens, and to nobody else; without one, the link is as before.
TEST_F(OAuthTest, TheProgramsClientStateComesBackWithTheTokens) {
  // 5 + 38 = 43 characters, mixing letters, a digit, "_" and "-". The final "x" is what gets
  // changed further down.
  const std::string mine = "Zq0_-" + std::string(38, 'x');
  auto bound = Browse("&client_state=" + mine);
  ASSERT_EQ(bound->status, 200) << bound->body;
  auto keys = Fragment(ReturnLink(bound->body));
  EXPECT_EQ(keys["client_state"], mine);
  EXPECT_FALSE(UserOf(keys["access_token"]).is_null());
  // Checked before the next Browse, which adds a second query to the list.
  ASSERT_EQ(provider_.authorize_queries.size(), 1u);
  for (const auto& [key, value] : provider_.authorize_queries[0]) {
    EXPECT_EQ(value.find(mine), std::string::npos) << "the provider is not told it (" << key << ")";
  }

  auto unbound = Browse();
  ASSERT_EQ(unbound->status, 200) << unbound->body;
  EXPECT_EQ(Fragment(ReturnLink(unbound->body)).count("client_state"), 0u);
  EXPECT_FALSE(UserOf(Fragment(ReturnLink(unbound->body))["access_token"]).is_null());

  // The cookie carries it to the callback page; one changed on the way is not this sign-in's.
  auto authorize = client_->Get(
      ("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback&client_state=" + mine)
          .c_str());
  ASSERT_EQ(authorize->status, 302);
  const std::string cookie = authorize->get_header_value("Set-Cookie");
  std::string changed = cookie.substr(0, cookie.find(';'));
  // The cookie's pair must end with the client state; otherwise changing its last character would
  // alter something else.
  ASSERT_EQ(changed.substr(changed.size() - mine.size()), mine);
  changed.back() = 'y';
  httplib::Client provider("127.0.0.1",
                           std::stoi(provider_.Url().substr(provider_.Url().rfind(':') + 1)));
  auto back =
      provider.Get(authorize->get_header_value("Location").substr(provider_.Url().size()).c_str());
  const std::string callback = back->get_header_value("Location")
                                   .substr(("http://127.0.0.1:" + std::to_string(port_)).size());
  // The state in this callback is fresh and unused, so the refusal comes from the altered cookie
  // alone.
  auto refused = client_->Get(callback.c_str(), {{"Cookie", changed}});
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("expired or was already used"), std::string::npos);
}

TEST_F(OAuthTest, AMalformedClientStateIsRefusedOnTheAuthorizePage) {
  // The first three fail on length: 0, 15 and 129 characters. The others are within the limits but
  // hold a character that is not allowed, such as "%2F" for a slash or "%3B%20x=1" for "; x=1",
  // which would start a new attribute in a cookie. An empty value is refused, although leaving the
  // parameter out is fine.
  for (const std::string& value :
       {std::string(), std::string(15, 'a'), std::string(129, 'a'), std::string(20, 'a') + "%2F",
        std::string(20, 'a') + ".b", std::string(20, 'a') + "%3B%20x=1",
        std::string(20, 'a') + "+b"}) {
    SCOPED_TRACE(value);
    auto res = client_->Get(
        ("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback&client_state=" +
         value)
            .c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("malformed"), std::string::npos) << res->body;
    EXPECT_FALSE(res->has_header("Set-Cookie"));
  }
  // Has to come before the two accepted sign-ins, which do reach the provider.
  EXPECT_TRUE(provider_.authorize_queries.empty());
  EXPECT_EQ(Browse("&client_state=" + std::string(16, 'a'))->status, 200)
      << "16 characters are enough";
  EXPECT_EQ(Browse("&client_state=" + std::string(128, 'a'))->status, 200)
      << "128 are not too many";
}

TEST_F(OAuthTest, AProviderWithoutAVerifiedAddressOrRefusingTheCodeEndsOnAPage) {
  provider_.verified = false;
  auto unverified = Browse();
  EXPECT_EQ(unverified->status, 400);
  EXPECT_NE(unverified->body.find("has no verified e-mail address"), std::string::npos);
  // The refused sign-in must not leave an account behind.
  EXPECT_FALSE(*storage_->FindUserByEmail("ann@example.com"));

  // Stops the first server by hand so that Start may assign the members again, with a new
  // directory and an empty database. The framework's own TearDown later ends the second server.
  TearDown();
  ASSERT_NO_FATAL_FAILURE(Start("wrong-secret"));
  // The address is verified again, which leaves the wrong secret as the only reason to fail.
  provider_.verified = true;
  auto refused = Browse();
  // A refusal by the provider during the code exchange is answered as 502, unlike the 400 for an
  // account without a verified address.
  EXPECT_EQ(refused->status, 502);
  EXPECT_NE(refused->body.find("GitHub did not accept the sign-in"), std::string::npos);
  EXPECT_FALSE(*storage_->FindUserByEmail("ann@example.com"));
}

}  // namespace
}  // namespace talvex::backend
