// The server's routes over loopback HTTP: what the program sends and reads, and what it must
// refuse without changing anything stored.
#include "backend/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "backend/sqlite_storage.h"
#include "base/json.h"
#include "support/temp_dir.h"
#include "sync_rows.h"

namespace talvex::backend {
namespace {

namespace fs = std::filesystem;
using talvex::testing::HistoryRowsJson;

// Runs the server inside the test process on a loopback port, with a new folder and SQLite
// database at each start, and speaks to it over HTTP as the program does. A test sends requests
// through client_, checks the status and the exact text of the answer, then reads storage_
// directly to see what was kept or left alone. The fixture builds folder, storage, server, thread
// and client in that order and releases what the server depends on last. A test that needs other
// limits or rules restarts the fixture with its own config, which also empties the database.
constexpr const char* kAnon = "anon-key-for-tests";

// Holds one running server with everything it stands on. The members are declared in the order of
// dependence, folder before storage before server, and TearDown releases them in the opposite
// order.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(ServerConfig{}); }

  // Builds everything anew from `config`, taken by value because four of its fields are
  // overwritten here: the key, the secret, the password cost and the releases folder. What else a
  // test sets, such as max_body_bytes, reaches the server unchanged. A failed ASSERT leaves this
  // method alone, not its caller; when that happens within SetUp, GoogleTest skips the test body.
  void Start(ServerConfig config) {
    const fs::path& dir = dir_.emplace("backend-server").path();
    fs::create_directories(dir / "releases" / "latest");
    // The unnamed streams are closed at the end of their statements, so both files are on disk
    // before the server starts.
    std::ofstream(dir / "releases" / "latest" / "latest.json") << R"({"version":"1.0.1"})";
    // Lies beside the releases folder, not in it. The release test tries to reach it by several
    // paths and looks for the word "outside" in the answers, so the text and that check must
    // change together.
    std::ofstream(dir / "secret.txt") << "outside the releases folder";
    auto storage = OpenSqliteStorage(dir / "backend.db");
    ASSERT_TRUE(storage) << storage.error().message;
    storage_ = std::move(*storage);
    config.anon_key = kAnon;
    // AccessTokensMustBeOursCurrentAndForAnAccount builds its own signer from this same text, 48
    // times 's'. If the two differ, its tokens fail on the signature before their claims matter.
    config.jwt_secret = std::string(48, 's');
    config.password_cost = PasswordCost::Minimum();
    config.releases_dir = dir / "releases";
    // The config is moved away here, so nothing below may read it. The server is created on
    // *storage_, which therefore has to outlive it.
    auto server = Server::Create(std::move(config), *storage_);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    // Binding comes before the thread starts, because the client needs the chosen number.
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    // Run holds its thread until Stop is called, which is why it gets one of its own and why
    // TearDown calls Stop before joining.
    thread_ = std::thread([this] { server_->Run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);  // a 100k-row push on a loaded machine
    // Any HTTP answer ends the wait, even the 404 that "/" gets, since the result is true once a
    // response has arrived. With 200 tries and 5 ms after each failed one, the pauses add up to
    // about one second at most.
    for (int i = 0; i < 200 && !client_->Get("/"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The folder goes with TearDown, so accounts, rows and tokens from before the call are of no use
  // afterwards: a test has to sign up again. GoogleTest still runs TearDown at the end of the
  // test, for the second server.
  void Restart(ServerConfig config) {
    TearDown();
    Start(std::move(config));
  }
  // The order matters: Stop lets Run return, the join makes sure that no thread is still inside
  // the server, and then the server goes before its storage and the storage before the folder that
  // holds its database. The two checks are needed because GoogleTest calls this even when SetUp
  // failed half-way, with no server or thread made yet.
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    storage_.reset();
    dir_.reset();
  }

  httplib::Headers Anon() const {
    return {{"apikey", kAnon}, {"Authorization", std::string("Bearer ") + kAnon}};
  }
  // Keeps the right anonymous key and varies just the bearer token, so a 401 for these headers is
  // about the token and not about the key.
  httplib::Headers As(const std::string& token) const {
    return {{"apikey", kAnon}, {"Authorization", "Bearer " + token}};
  }
  // The result is empty when no answer came at all, so it must be tested before it is dereferenced
  // wherever that can happen.
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers) {
    return client_->Post(path.c_str(), headers, body, "application/json");
  }
  // Signs up and answers {user, tokens}.
  Json SignUp(const std::string& email, const std::string& password = "secret-pw",
              const Json& name = nullptr) {
    // A null name leaves the key out of the body instead of sending it as null.
    Json body = {{"email", email}, {"password", password}};
    if (!name.is_null()) body["name"] = name;
    auto res = Post("/functions/v1/auth-signup", body.dump(), Anon());
    // EXPECT and an early return stand here because ASSERT works only in functions that return
    // void.
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    // With exceptions switched off, a body that is not JSON gives a discarded value instead of
    // throwing here.
    return Json::parse(res->body, nullptr, false);
  }
  // The refusal's text; its body must be plain text.
  static std::string Error(const httplib::Result& res) {
    // The angle brackets make a missing answer or a wrong content type differ from the expected
    // text, so the comparison in the test fails and still prints the body that came.
    if (!res) return "<no answer>";
    if (res->get_header_value("Content-Type") != "text/plain; charset=utf-8")
      return "<" + res->body + ">";
    return res->body;
  }
  // Works on the answer of a sign-up or a sign-in alike, as both hold the same `tokens` record. It
  // throws when tokens is null, as it is for an account that still waits for its confirmation.
  std::string Token(const Json& session) const {
    return session["tokens"]["accessToken"].get<std::string>();
  }
  std::string Id(const Json& session) const { return session["user"]["id"].get<std::string>(); }
  // The id of the account that owns `token`, as the server looks it up.
  std::string AccountId(const std::string& token) {
    // Lets a test that kept just the token find its rows in storage_. An answer other than 200
    // gives an empty id.
    auto res = client_->Get("/auth/v1/user", As(token));
    return res && res->status == 200 ? Json::parse(res->body)["id"].get<std::string>() : "";
  }

  std::optional<talvex::testing::TempDir> dir_;  // a fresh one each start
  // Tests read this directly while the server is running, to see the stored state without going
  // through the routes under test.
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Server> server_;
  // Must be joined before it is destroyed or assigned again, since a joinable std::thread ends the
  // whole program in both cases.
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServerTest, SignUpAndSignInAnswerTheRecordsTheProgramReads) {
  Json created = SignUp("  Ann@Example.COM ", "secret-pw", "Ann");
  EXPECT_EQ(created["user"]["email"], "ann@example.com") << "trimmed and lower-cased";
  EXPECT_EQ(created["user"]["name"], "Ann");
  EXPECT_EQ(created["requiresConfirmation"], false);
  EXPECT_TRUE(created["tokens"]["expiresAt"].is_number_integer());
  // The keys are compared as a list, so their order counts, and an extra key in the user record
  // fails the test as well.
  EXPECT_EQ(std::vector<std::string>({"id", "email", "name"}), [&] {
    std::vector<std::string> keys;
    for (auto& [k, v] : created["user"].items()) keys.push_back(k);
    return keys;
  }());

  // A third spelling of the address has to lead to the same account id as the sign-up did.
  auto login = Post("/functions/v1/auth-login",
                    R"({"email":"ANN@example.com","password":"secret-pw"})", Anon());
  ASSERT_EQ(login->status, 200) << login->body;
  Json session = Json::parse(login->body);
  EXPECT_EQ(Id(session), Id(created));
  // expiresAt is in Unix seconds. Thirty days are 2,592,000 seconds, and the 60 seconds of
  // tolerance cover the time between the signing of the token and this reading of the clock.
  const auto lifetime = session["tokens"]["expiresAt"].get<std::int64_t>() - UnixNow();
  EXPECT_NEAR(static_cast<double>(lifetime), 30.0 * 24 * 3600, 60.0) << "thirty days by default";

  // This route answers another shape than sign-in does: the name sits under user_metadata, not
  // beside the email.
  auto user = client_->Get("/auth/v1/user", As(Token(session)));
  ASSERT_EQ(user->status, 200);
  Json record = Json::parse(user->body);
  EXPECT_EQ(record["id"], Id(created));
  EXPECT_EQ(record["email"], "ann@example.com");
  EXPECT_EQ(record["user_metadata"]["name"], "Ann");

  EXPECT_TRUE(SignUp("bob@example.com")["user"]["name"].is_null());
}

TEST_F(ServerTest, RefusalsOfSignUpAndSignIn) {
  SignUp("ann@example.com", "secret-pw");
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"/functions/v1/auth-signup", R"({"email":" ANN@example.com","password":"other-pw"})", 400,
       "User already registered"},
      {"/functions/v1/auth-signup", R"({"email":"new@example.com","password":"12345"})", 400,
       "Password should be at least 6 characters"},
      {"/functions/v1/auth-signup", R"({"email":"not an address","password":"secret-pw"})", 400,
       "Unable to validate email address: invalid format"},
      {"/functions/v1/auth-signup",
       R"({"email":"new@example.com","password":"secret-pw","name":5})", 400,
       "name must be a text"},
      {"/functions/v1/auth-signup", R"({"email":"new@example.com"})", 400,
       "password must be a text"},
      {"/functions/v1/auth-signup", R"(["email"])", 400, "Request body must be a JSON object"},
      {"/functions/v1/auth-signup", R"({"email":)", 400, "Request body is not valid JSON"},
      {"/functions/v1/auth-login", R"({"email":"ann@example.com","password":"wrong-pw"})", 400,
       "Invalid login credentials"},
      {"/functions/v1/auth-login", R"({"email":"nobody@example.com","password":"secret-pw"})", 400,
       "Invalid login credentials"},
      {"/functions/v1/auth-login", R"({"email":"ann@example.com","password":7})", 400,
       "password must be a text"},
      {"/functions/v1/auth-oauth-callback", R"({"code":"never-issued"})", 400,
       "Invalid or expired authorization code"},
      {"/functions/v1/auth-oauth-callback", R"({"code":null})", 400, "code must be a text"},
  };
  for (const auto& c : cases) {
    auto res = Post(c.path, c.body, Anon());
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(Error(res), c.error) << c.path << " " << c.body;
  }
  // The star unwraps the Result; what is left is an optional, empty when no such account exists.
  // Several refused rows used this address.
  EXPECT_FALSE(*storage_->FindUserByEmail("new@example.com"));
  // The first row tried to register the same address with "other-pw"; the first password must
  // still be the valid one.
  auto still = Post("/functions/v1/auth-login",
                    R"({"email":"ann@example.com","password":"secret-pw"})", Anon());
  EXPECT_EQ(still->status, 200) << "the refused sign-up changed nothing";
}

TEST_F(ServerTest, RepeatedFailedSignInsForOneAddressAreSlowed) {
  SignUp("ann@example.com", "secret-pw");
  // Five wrong passwords are each answered with the ordinary 400; the slowing starts with the
  // sixth attempt.
  for (int i = 0; i < 5; ++i) {
    auto res = Post("/functions/v1/auth-login", R"({"email":"ann@example.com","password":"guess"})",
                    Anon());
    EXPECT_EQ(res->status, 400) << i;
  }
  // The password is right this time and is refused all the same, so the count is checked before
  // the password can help. The leading space and the capital show that failures are counted for
  // the normalized address.
  auto blocked = Post("/functions/v1/auth-login",
                      R"({"email":" Ann@example.com","password":"secret-pw"})", Anon());
  EXPECT_EQ(blocked->status, 429);
  EXPECT_EQ(Error(blocked),
            "Too many failed sign-ins for this address; wait a minute and try again");
  SignUp("bob@example.com", "secret-pw");
  auto other = Post("/functions/v1/auth-login",
                    R"({"email":"bob@example.com","password":"secret-pw"})", Anon());
  EXPECT_EQ(other->status, 200) << "another address is not slowed";
}

TEST_F(ServerTest, ConfirmationRequiredLeavesTheAccountUnusableUntilConfirmed) {
  ServerConfig config;
  config.require_confirmation = true;
  // SetUp has already started a server with the default config, so the flag takes effect only
  // through a restart.
  Restart(config);
  auto res = Post("/functions/v1/auth-signup",
                  R"({"email":"ann@example.com","password":"secret-pw"})", Anon());
  ASSERT_EQ(res->status, 200);
  Json answer = Json::parse(res->body);
  EXPECT_EQ(answer["requiresConfirmation"], true);
  EXPECT_TRUE(answer["tokens"].is_null());
  EXPECT_TRUE(answer["message"].is_string());
  auto login = Post("/functions/v1/auth-login",
                    R"({"email":"ann@example.com","password":"secret-pw"})", Anon());
  EXPECT_EQ(login->status, 400);
  EXPECT_EQ(Error(login), "Email not confirmed");
  // Confirms the account straight in the storage, while the server runs. The next sign-in must
  // succeed without a restart, so the server has to look at the stored state each time.
  ASSERT_TRUE(*storage_->ConfirmUser("ann@example.com"));
  EXPECT_EQ(Post("/functions/v1/auth-login",
                 R"({"email":"ann@example.com","password":"secret-pw"})", Anon())
                ->status,
            200);
}

TEST_F(ServerTest, EveryApiRequestNeedsTheAnonymousKey) {
  // The token is valid, which leaves the key as the one reason for the refusals below.
  const std::string token = Token(SignUp("ann@example.com"));
  // The last key is the right one without its final letter, so a comparison that stops at the
  // shorter text would let it through.
  for (const char* key : {"", "wrong-key", "anon-key-for-test"}) {
    httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    if (*key) headers.emplace("apikey", key);
    // The paths are a route used without an account, one that needs an account, and one that does
    // not exist. The last gets 401 as well, not 404, so the key is checked before the route is
    // looked up.
    for (const char* path : {"/functions/v1/auth-login", "/functions/v1/sync-settings",
                             "/functions/v1/nothing-here"}) {
      auto res = Post(path, "{}", headers);
      EXPECT_EQ(res->status, 401) << path << " with '" << key << "'";
      EXPECT_EQ(Error(res), "Invalid API key");
    }
    EXPECT_EQ(client_->Get("/auth/v1/user", headers)->status, 401);
  }
  EXPECT_FALSE(*storage_->Settings(AccountId(token)));
}

TEST_F(ServerTest, AccessTokensMustBeOursCurrentAndForAnAccount) {
  const std::string good = Token(SignUp("ann@example.com"));
  // Has the server's own secret, so its signatures hold and a refusal must come from the claims.
  // The forger below makes the same kind of claims under another secret.
  const TokenSigner ours(std::string(48, 's'));
  const TokenSigner forger(std::string(48, 'f'));
  const std::int64_t now = UnixNow();
  // Correctly signed and current, but "some-id" belongs to no account. This is the last row of the
  // table, where the signature and the time pass and the lookup fails.
  Json claims = AccessTokenClaims("some-id", "ann@example.com", now, std::chrono::hours(1));
  std::string tampered = good;
  // Puts 'B' where an 'A' stands and 'A' everywhere else, so the character is sure to change
  // whatever the token holds.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // The texts separate missing, invalid, expired and orphaned tokens. The expired one was issued
  // 7200 seconds ago for one hour, so it ended 3600 seconds ago. The anonymous key made with the
  // server's own signer is refused too, as it stands for no account.
  struct Case {
    std::string token;
    std::string error;
  } cases[] = {
      {"", "Missing access token: sign in again"},
      {"not-a-token", "Invalid access token: sign in again"},
      {tampered, "Invalid access token: sign in again"},
      {forger.Sign(AccessTokenClaims("x", "ann@example.com", now, std::chrono::hours(1))),
       "Invalid access token: sign in again"},
      {kAnon, "Invalid access token: sign in again"},
      {MakeAnonKey(ours, now), "Invalid access token: sign in again"},
      {ours.Sign(AccessTokenClaims("x", "ann@example.com", now - 7200, std::chrono::hours(1))),
       "Access token has expired: sign in again"},
      {ours.Sign(claims), "The account of this access token no longer exists"},
  };
  for (const auto& c : cases) {
    auto res = Post("/functions/v1/sync-settings", R"({"autoStart":true})", As(c.token));
    EXPECT_EQ(res->status, 401) << c.token;
    EXPECT_EQ(Error(res), c.error) << c.token;
    EXPECT_EQ(client_->Get("/auth/v1/user", As(c.token))->status, 401);
  }
  // The same request with a good token succeeds, which shows that the refusals above came from the
  // token and not from the body.
  EXPECT_EQ(Post("/functions/v1/sync-settings", R"({"autoStart":true})", As(good))->status, 200);
}

TEST_F(ServerTest, ProfileNameChangesOnlyTheTokensOwnAccount) {
  Json ann = SignUp("ann@example.com", "secret-pw", "Ann");
  Json bob = SignUp("bob@example.com", "secret-pw", "Bob");
  // The spaces around the name must survive, unlike those around an email address.
  auto put = client_->Put("/auth/v1/user", As(Token(ann)), R"({"data":{"name":" Ann B "}})",
                          "application/json");
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(Json::parse(put->body)["user_metadata"]["name"], " Ann B ");
  const std::string ann_path = "/rest/v1/profiles?id=eq." + Id(ann);
  // The id in the query chooses the profile, while the token says who is asking. With Ann's token
  // and Bob's id the two differ, and the answer must be 403.
  const std::string bob_path = "/rest/v1/profiles?id=eq." + Id(bob);
  auto headers = As(Token(ann));
  headers.emplace("Prefer", "return=minimal");
  EXPECT_EQ(client_->Patch(ann_path.c_str(), headers, R"({"name":" Ann B "})", "application/json")
                ->status,
            204);
  auto foreign =
      client_->Patch(bob_path.c_str(), headers, R"({"name":"hijacked"})", "application/json");
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(Error(foreign), "A profile can only be changed by its own account");
  // Without an id in the query the request is refused, not applied to some default row.
  EXPECT_EQ(
      client_->Patch("/rest/v1/profiles", headers, R"({"name":"x"})", "application/json")->status,
      400);
  EXPECT_EQ(client_->Patch(ann_path.c_str(), headers, R"({"name":1})", "application/json")->status,
            400);
  EXPECT_EQ(
      client_->Put("/auth/v1/user", As(Token(ann)), R"({"data":{"name":[]}})", "application/json")
          ->status,
      400);

  // The name is read in two places, the profile and the user record, and both must show the change
  // for Ann and none for Bob after the refused requests.
  EXPECT_EQ(*storage_->ProfileName(Id(ann)), " Ann B ");
  EXPECT_EQ(*storage_->ProfileName(Id(bob)), "Bob");
  EXPECT_EQ((*storage_->FindUserById(Id(ann)))->name, " Ann B ");
  EXPECT_EQ((*storage_->FindUserById(Id(bob)))->name, "Bob");
}

TEST_F(ServerTest, PushesAreStoredForTheTokensAccountOnly) {
  Json ann = SignUp("ann@example.com");
  Json bob = SignUp("bob@example.com");
  // A body naming another account changes nothing about whose rows these are.
  Json rows = Json::parse(HistoryRowsJson(3));
  rows[0]["userId"] = Id(bob);
  auto pushed = Post("/functions/v1/sync-transcriptions", DumpJson(rows), As(Token(ann)));
  ASSERT_EQ(pushed->status, 200) << pushed->body;
  EXPECT_EQ(Json::parse(pushed->body)["count"], 3);
  // The same rows a second time: a client that repeats a push must not double its history.
  ASSERT_EQ(Post("/functions/v1/sync-transcriptions", DumpJson(rows), As(Token(ann)))->status, 200);
  ASSERT_EQ(
      Post("/functions/v1/sync-transcriptions", HistoryRowsJson(2, "edited ", 3), As(Token(ann)))
          ->status,
      200);
  ASSERT_EQ(
      Post(
          "/functions/v1/sync-daily-stats",
          R"([{"date":"2025-01-31","totalTranscriptions":3,"totalWords":120,"totalAudioDurationMs":45000,"totalProcessingTimeMs":3000}])",
          As(Token(ann)))
          ->status,
      200);
  // The stored settings are compared with this literal as text, not as parsed JSON, so its spacing
  // and key order count.
  const std::string settings =
      R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
      R"("llmCleanupEnabled":false,"llmProvider":"none","overlayDurationMs":2500,)"
      R"("overlayPosition":"bottom-center","whisperModel":"auto"})";
  ASSERT_EQ(Post("/functions/v1/sync-settings", settings, As(Token(ann)))->status, 200);

  auto stored = *storage_->Transcriptions(Id(ann));
  // Three rows and then two make four, because one of the two replaced a stored row: index 2 now
  // reads "edited 0", and "edited 1" was added behind it.
  ASSERT_EQ(stored.size(), 4u) << "pushed again and again, never doubled";
  EXPECT_EQ(stored[1].text, "row 1");
  EXPECT_EQ(stored[2].text, "edited 0");
  EXPECT_EQ(stored[3].text, "edited 1");
  EXPECT_EQ(stored[0].active_window_process, "editor");
  EXPECT_TRUE(storage_->Transcriptions(Id(bob))->empty());
  EXPECT_EQ(*storage_->Settings(Id(ann)), settings);
  EXPECT_EQ(storage_->DailyStats(Id(ann))->at(0).total_words, 120);
  EXPECT_TRUE(storage_->DailyStats(Id(bob))->empty());
}

TEST_F(ServerTest, MalformedPushesAreRefusedWithATextAndStoreNothing) {
  const std::string token = Token(SignUp("ann@example.com"));
  // The bad row is the last of three, so storing rows while checking them would leave two behind,
  // which the empty check at the end would catch.
  Json wrong_type = Json::parse(HistoryRowsJson(3));
  wrong_type[2]["audioDurationMs"] = "long";
  Json fraction = Json::parse(HistoryRowsJson(1));
  fraction[0]["clientId"] = 1.5;
  Json no_id = Json::parse(HistoryRowsJson(1));
  no_id[0]["clientId"] = nullptr;
  // Row numbers in the texts count from 0, so wrong_type[2] is reported as "row 2". The huge
  // totalTranscriptions is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one,
  // whose largest value is 9223372036854775807. The byte 0xff cannot occur in UTF-8 text.
  struct Case {
    const char* path;
    std::string body;
    std::string error;
  } cases[] = {
      {"/functions/v1/sync-settings", R"({"autoStart":true,"groqApiKey":"gsk_secret"})",
       "Settings must not contain an API key (groqApiKey)"},
      {"/functions/v1/sync-settings", R"({"autoStart":true,"groqApiKey":""})",
       "Settings must not contain an API key (groqApiKey)"},
      {"/functions/v1/sync-settings", R"({"autoStart":"yes"})",
       "Settings: autoStart has the wrong type"},
      {"/functions/v1/sync-settings", R"({"overlayDurationMs":2.5})",
       "Settings: overlayDurationMs has the wrong type"},
      {"/functions/v1/sync-settings", R"([1,2])", "Settings must be a JSON object"},
      {"/functions/v1/sync-settings", "", "Request body is not valid JSON"},
      {"/functions/v1/sync-transcriptions", R"({"rows":[]})",
       "Transcriptions must be a JSON array"},
      {"/functions/v1/sync-transcriptions", DumpJson(wrong_type),
       "row 2: audioDurationMs must be a whole number"},
      {"/functions/v1/sync-transcriptions", DumpJson(fraction),
       "row 0: clientId must be a whole number"},
      {"/functions/v1/sync-transcriptions", DumpJson(no_id),
       "row 0: clientId must be a whole number"},
      {"/functions/v1/sync-transcriptions", R"([5])", "row 0: must be a JSON object"},
      {"/functions/v1/sync-transcriptions", "[{\"text\":\"\xff\"",
       "Request body is not valid JSON"},
      {"/functions/v1/sync-daily-stats",
       R"([{"date":"31.01.2025","totalTranscriptions":1,"totalWords":1,"totalAudioDurationMs":1,"totalProcessingTimeMs":1}])",
       "row 0: date must be written YYYY-MM-DD"},
      {"/functions/v1/sync-daily-stats", R"([{"date":"2025-01-31","totalTranscriptions":1}])",
       "row 0: totalWords must be a whole number"},
      {"/functions/v1/sync-daily-stats",
       R"([{"date":"2025-01-31","totalTranscriptions":18446744073709551615,"totalWords":1,"totalAudioDurationMs":1,"totalProcessingTimeMs":1}])",
       "row 0: totalTranscriptions must be a whole number"},
  };
  for (const auto& c : cases) {
    auto res = Post(c.path, c.body, As(token));
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 400) << c.path << " " << c.body;
    EXPECT_EQ(Error(res), c.error) << c.path << " " << c.body;
  }
  const std::string id = AccountId(token);
  EXPECT_EQ(*storage_->Settings(id), std::nullopt);
  EXPECT_TRUE(storage_->Transcriptions(id)->empty()) << "a push with one bad row stores none of it";
  EXPECT_TRUE(storage_->DailyStats(id)->empty());
}

TEST_F(ServerTest, BodiesAreBoundedYetAHundredThousandRowHistoryFits) {
  const std::string token = Token(SignUp("ann@example.com"));
  // The text alone is 151 bytes a row, about 15 MB for 100,000 rows; the other fields of the rows
  // bring the rest. The size check that follows keeps the test meaningful if the rows ever get
  // shorter, since 34 MiB is 35,651,584 bytes.
  const std::string big = HistoryRowsJson(100000, std::string(150, 'w') + " ");
  ASSERT_GT(big.size(), 34u << 20) << "as large as a real 100k-row push";
  auto res = Post("/functions/v1/sync-transcriptions", big, As(token));
  ASSERT_TRUE(res);
  // Prints at most 200 characters of the answer on failure.
  EXPECT_EQ(res->status, 200) << res->body.substr(0, 200);
  const std::string id = AccountId(token);
  EXPECT_EQ(storage_->Transcriptions(id)->size(), 100000u);

  ServerConfig small;
  // 1,048,576 bytes; the 10,000 rows pushed below must stay larger than that, which takes about
  // 105 bytes a row.
  small.max_body_bytes = 1 << 20;
  Restart(small);
  // The restart emptied the database, so the same address can sign up again and the first token is
  // of no more use.
  const std::string token2 = Token(SignUp("ann@example.com"));
  auto refused = Post("/functions/v1/sync-transcriptions", HistoryRowsJson(10000), As(token2));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(Error(refused), "Request body is too large");
  EXPECT_EQ(client_->Get("/auth/v1/user", As(token2))->status, 200) << "the server stays up";
}

TEST_F(ServerTest, UnknownRoutesAndMethodsAnswer404WithAText) {
  for (const char* path :
       {"/", "/functions/v1/sync-everything", "/rest/v1/users", "/auth/v1/token"}) {
    auto res = client_->Get(path, Anon());
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(Error(res), "Not found") << path;
  }
  // Both paths exist for other methods, and the answer is still 404, not 405.
  EXPECT_EQ(client_->Delete("/auth/v1/user", Anon())->status, 404);
  EXPECT_EQ(client_->Get("/functions/v1/auth-login", Anon())->status, 404);
}

TEST_F(ServerTest, ReleaseFilesComeFromTheReleasesFolderOnly) {
  auto manifest = client_->Get("/storage/v1/object/public/releases/latest/latest.json");
  ASSERT_EQ(manifest->status, 200) << "public: no key needed";
  EXPECT_EQ(manifest->body, R"({"version":"1.0.1"})");
  EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");
  // The path of this link stays within the releases folder; it is the link's target that lies
  // outside, so checking the path's text alone would not find it.
  fs::create_symlink(*dir_ / "secret.txt", *dir_ / "releases" / "link.txt");
  // The third path, once decoded, is latest/../../secret.txt: from latest up to releases, then up
  // to the folder that holds secret.txt. The last two ask for a folder and for a missing file,
  // which get the same 404.
  for (const char* path :
       {"/storage/v1/object/public/releases/../secret.txt",
        "/storage/v1/object/public/releases/%2e%2e/secret.txt",
        "/storage/v1/object/public/releases/latest/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/storage/v1/object/public/releases/link.txt", "/storage/v1/object/public/releases/latest",
        "/storage/v1/object/public/releases/latest/missing.json"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
  }
}

TEST_F(ServerTest, OAuthAuthorizeRefusesOtherReturnAddressesAndExplainsMissingProviders) {
  auto elsewhere =
      client_->Get("/auth/v1/authorize?provider=github&redirect_to=https://evil.example/cb");
  EXPECT_EQ(elsewhere->status, 400);
  EXPECT_NE(elsewhere->body.find("may only return to the Talvex program"), std::string::npos);
  // Begins with the permitted address and goes on after it, so the address must match as a whole
  // and not just at its start.
  auto prefixed =
      client_->Get("/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback.evil");
  EXPECT_EQ(prefixed->status, 400);
  auto unknown =
      client_->Get("/auth/v1/authorize?provider=gitlab&redirect_to=talvex://auth/callback");
  EXPECT_EQ(unknown->status, 400);
  // Google is a provider the server knows but has no settings for, hence 404 and a text naming it,
  // while the unknown gitlab above gets 400.
  auto missing =
      client_->Get("/auth/v1/authorize?provider=google&redirect_to=talvex://auth/callback");
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("Sign-in with Google is not configured on this server"),
            std::string::npos);
  // The refusal is an HTML page, unlike the plain texts of the API routes.
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace talvex::backend
