// The route handlers called as functions, without a socket: their answers, and a storage
// failure coming back as an error rather than an answer (or, where an answer must carry its
// headers whatever happens, as an answer).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "backend/secrets.h"
#include "backend/server_impl.h"
#include "backend/sqlite_storage.h"
#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace talvex::backend {
namespace {

namespace fs = std::filesystem;

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitCrypto());
    auto storage = OpenSqliteStorage(dir_ / "backend.db");
    ASSERT_TRUE(storage) << storage.error().message;
    storage_ = std::move(*storage);
    ServerConfig config;
    config.anon_key = "anon";
    config.jwt_secret = std::string(48, 's');
    config.password_cost = PasswordCost::Minimum();
    impl_ = std::make_unique<Server::Impl>(std::move(config), *storage_);
    auto created = storage_->CreateUser(user_);
    ASSERT_TRUE(created && *created);
  }
  void TearDown() override {
    impl_.reset();
    storage_.reset();
  }

  Result<Reply> Push(std::string_view text) {
    return impl_->PushDailyStats(Request{http_, text, nullptr, &user_});
  }

  const talvex::testing::TempDir dir_{"backend-handlers"};
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Server::Impl> impl_;
  httplib::Request http_;
  UserRecord user_{"user-1", "one@example.com", std::nullopt, "", true};
};

TEST_F(HandlersTest, PushAnswersItsCountOrTheRefusal) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"[]", 200, R"({"success":true,"count":0})"},
      {R"([{"date":"2024-05-01","totalTranscriptions":2,"totalWords":9,"totalAudioDurationMs":30,)"
       R"("totalProcessingTimeMs":4}])",
       200, R"({"success":true,"count":1})"},
      {"{}", 400, "Daily stats must be a JSON array"},
      {R"([{"date":"May 1st","totalTranscriptions":2}])", 400,
       "row 0: date must be written YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    auto reply = Push(c.body);
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
  }
  auto stored = storage_->DailyStats(user_.id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0], (SyncedDailyStat{"2024-05-01", 2, 9, 30, 4}));
}

TEST_F(HandlersTest, AStorageFailureIsAnErrorNotAnAnswer) {
  auto other = sqlite::Connection::Open(dir_ / "backend.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(sqlite::Execute(*other, "DROP TABLE daily_stats"));
  auto reply = Push("[]");  // nothing to write: the transaction alone succeeds
  ASSERT_TRUE(reply);
  reply = Push(
      R"([{"date":"2024-05-01","totalTranscriptions":1,"totalWords":1,"totalAudioDurationMs":1,)"
      R"("totalProcessingTimeMs":1}])");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "Database error: no such table: daily_stats");
}

// The profile is named in the query: a request for another account is refused for that, whatever
// its body holds.
TEST_F(HandlersTest, ProfileChangesCheckTheQueryBeforeTheBody) {
  struct Case {
    std::optional<std::string> id;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {std::nullopt, "{", 400, "The profile is chosen with the query id=eq.<user id>"},
      {"eq.someone-else", "{", 403, "A profile can only be changed by its own account"},
      {"eq.user-1", "{", 400, "Request body is not valid JSON"},
      {"eq.user-1", R"({"name":7})", 400, "name must be a text"},
      {"eq.user-1", R"({"name":"Ada"})", 204, ""},
  };
  for (const auto& c : cases) {
    httplib::Request http;
    if (c.id) http.params.emplace("id", *c.id);
    auto reply = impl_->UpdateProfile(Request{http, c.body, nullptr, &user_});
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.body;
  }
  auto name = storage_->ProfileName(user_.id);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, std::optional<std::string>("Ada"));
}

// A row that could not be served as it stands: no handler, a body read with a bound of nothing
// (every body refused) or a bound on a route that reads none, a second row for one route.
TEST(RouteTableTest, EveryRowCanBeServedAndNamesItsRouteOnce) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& route : Server::Impl::RouteTable()) {
    const std::string name = std::string(route.method) + " " + route.path;
    EXPECT_NE(route.handler, nullptr) << name;
    EXPECT_EQ(route.body == Server::Impl::Body::kNone, route.body_bytes == 0) << name;
    EXPECT_TRUE(seen.emplace(route.method, route.path).second) << name << " twice";
    EXPECT_EQ(Server::Impl::FindRoute(route.method, route.path), &route) << name;
  }
}

// A push may hold as many records as its row says, and not one more.
TEST_F(HandlersTest, ThePushHoldsTheRecordsItsRowAllows) {
  const auto* route = Server::Impl::FindRoute("POST", "/functions/v1/sync-daily-stats");
  ASSERT_NE(route, nullptr);
  ASSERT_GT(route->rows, 0u);
  auto rows = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += R"({"date":"2024-05-01","totalTranscriptions":1,"totalWords":1,)"
              R"("totalAudioDurationMs":1,"totalProcessingTimeMs":1})";
    }
    return text + "]";
  };
  auto full = Push(rows(route->rows));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->status, 200) << full->body;
  auto over = Push(rows(route->rows + 1));
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(over->status, 400);
  EXPECT_EQ(over->body, "A push holds at most " + std::to_string(route->rows) + " daily totals");
}

// The OAuth pages, with a provider that is never called: the authorize page and the callbacks
// that end before the code would go to the provider.
class OAuthHandlersTest : public HandlersTest {
 protected:
  static constexpr const char* kClearedCookie =
      "talvex_oauth=; Path=/auth/v1/callback; Max-Age=0; HttpOnly; SameSite=Lax";

  std::unique_ptr<Server::Impl> Serving(const std::string& public_url, bool with_provider) {
    ServerConfig config;
    config.anon_key = "anon";
    config.jwt_secret = std::string(48, 's');
    config.password_cost = PasswordCost::Minimum();
    config.oauth.public_url = public_url;
    if (with_provider) {
      config.oauth.providers["github"] =
          OAuthProvider{"client-id",
                        "client-secret",
                        "https://provider.example/authorize?prompt=consent",
                        "https://provider.example/token",
                        "https://provider.example/user",
                        "https://provider.example/emails",
                        "read:user"};
    }
    return std::make_unique<Server::Impl>(std::move(config), *storage_);
  }
  static std::string Header(const Reply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers) {
      if (key == name) return value;
    }
    return {};
  }
  // The authorize page's answer for a GitHub sign-in.
  static Result<Reply> Authorize(Server::Impl& impl) {
    httplib::Request http;
    http.params.emplace("provider", "github");
    http.params.emplace("redirect_to", "talvex://auth/callback");
    return impl.Authorize(Request{http, {}, nullptr, nullptr});
  }
  // The browser's visit of the callback page: its state and code, and `cookie` when it has one.
  static Result<Reply> Callback(Server::Impl& impl, const std::string& state,
                                const std::string& cookie,
                                std::optional<std::string> error = std::nullopt) {
    httplib::Request http;
    if (!state.empty()) http.params.emplace("state", state);
    http.params.emplace("code", "provider-code");
    if (error) http.params.emplace("error", *error);
    if (!cookie.empty()) http.headers.emplace("Cookie", "talvex_oauth=" + cookie);
    return impl.Callback(Request{http, {}, nullptr, nullptr});
  }
  // The state of the provider address an authorize reply sends the browser to, and the
  // browser's cookie value it sets.
  static std::pair<std::string, std::string> StateAndCookie(const Reply& reply) {
    const auto at = reply.location.find("&state=");
    const std::string cookie = Header(reply, "Set-Cookie");
    const auto start = cookie.find('=') + 1;
    return {at == std::string::npos ? "" : reply.location.substr(at + 7),
            cookie.substr(start, cookie.find(';') - start)};
  }
};

TEST_F(OAuthHandlersTest, TheBrowserCookieIsSecureOnlyBehindHttps) {
  struct Case {
    std::string public_url;
    bool secure;
  };
  const Case cases[] = {{"https://talvex.example", true}, {"http://127.0.0.1:54321", false}};
  for (const auto& c : cases) {
    auto impl = Serving(c.public_url, true);
    auto reply = Authorize(*impl);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 302);
    // The provider's own query stays, and ours follows it.
    EXPECT_EQ(reply->location.rfind(
                  "https://provider.example/authorize?prompt=consent&response_type=code&", 0),
              0u)
        << reply->location;
    const std::string cookie = Header(*reply, "Set-Cookie");
    EXPECT_EQ(cookie.ends_with("; Secure"), c.secure) << c.public_url << ": " << cookie;
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Lax"), std::string::npos) << cookie;
  }
}

// Whatever the callback answers, the browser's cookie is cleared with it, a failed storage call
// included.
TEST_F(OAuthHandlersTest, EveryCallbackAnswerClearsTheBrowserCookie) {
  auto impl = Serving("http://127.0.0.1:54321", true);
  auto begun = Authorize(*impl);
  ASSERT_TRUE(begun);
  const auto [state, cookie] = StateAndCookie(*begun);
  ASSERT_FALSE(state.empty()) << begun->location;
  ASSERT_FALSE(cookie.empty());

  struct Case {
    const char* what;
    std::string state;
    std::string cookie;
    std::optional<std::string> error;
    int status;
    std::string page;
  };
  const Case cases[] = {
      {"no cookie", state, "", std::nullopt, 400, "has expired or was already used"},
      {"no state", "", cookie, std::nullopt, 400, "has expired or was already used"},
      {"another browser's cookie", state, "someone-else", std::nullopt, 400,
       "has expired or was already used"},
      {"the provider refused", state, cookie, "access_denied", 400,
       "The sign-in with GitHub was not completed."},
      {"the state used up", state, cookie, std::nullopt, 400, "has expired or was already used"},
  };
  for (const auto& c : cases) {
    auto reply = Callback(*impl, c.state, c.cookie, c.error);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_NE(reply->body.find(c.page), std::string::npos) << c.what << ": " << reply->body;
    EXPECT_EQ(reply->content_type, "text/html; charset=utf-8") << c.what;
    EXPECT_EQ(Header(*reply, "Set-Cookie"), kClearedCookie) << c.what;
  }

  auto other = sqlite::Connection::Open(dir_ / "backend.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(sqlite::Execute(*other, "DROP TABLE oauth_states"));
  auto failed = Callback(*impl, state, cookie);
  ASSERT_TRUE(failed) << "the failure is answered here, so that the cookie goes with it";
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(Header(*failed, "Set-Cookie"), kClearedCookie);
}

TEST_F(OAuthHandlersTest, ASignInBegunWithAProviderSinceRemovedEndsOnAPage) {
  auto before = Serving("http://127.0.0.1:54321", true);
  auto begun = Authorize(*before);
  ASSERT_TRUE(begun);
  const auto [state, cookie] = StateAndCookie(*begun);
  before.reset();

  auto after = Serving("http://127.0.0.1:54321", false);
  auto reply = Callback(*after, state, cookie);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 404);
  EXPECT_NE(reply->body.find("no longer configured"), std::string::npos) << reply->body;
  // The state was taken: the same link is stale now, whatever the server's providers.
  auto again = Callback(*Serving("http://127.0.0.1:54321", true), state, cookie);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
}

}  // namespace
}  // namespace talvex::backend
