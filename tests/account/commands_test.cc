/*
 * Runs sign-in, sign-up, renaming and user lookup against a scripted test backend and checks three
 * things together: the answer, the session in memory and on disk, and the requests the backend
 * received. The tests share the fixture's configuration, session and backend. A scripted answer is
 * queued before the call it is meant for, and a test that stops the backend does so after the
 * steps that need it. Error texts are compared exactly where the wording is part of the behaviour,
 * and by prefix elsewhere.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "account/user_account.h"
#include "base/http_client.h"
#include "fixture.h"
#include "support/hostile_server.h"
#include "support/loopback_server.h"

namespace talvex::account {
namespace {

using testing::ScriptedAnswer;

class AccountCommands : public BackendFixture {
 protected:
  // Leaves Ann signed in with an empty request log, so that a test counts only its own requests. A
  // failed ASSERT in here returns from this helper alone; the calling test goes on.
  void SignInAnn() {
    backend_.AddAccount(Ann());
    ASSERT_TRUE(Login(config_, session_, "ann@example.com", "correct horse").has_value());
    backend_.ClearRequests();
  }
  StoredSession Snapshot() {
    auto locked = session_.Lock();
    return *locked;
  }
};

TEST_F(AccountCommands, LoginStoresTheSessionAndAnswersTheUser) {
  backend_.AddAccount(Ann());
  auto answer = Login(config_, session_, "ann@example.com", "correct horse");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (User{"0b7c-user/1", "ann@example.com", "Ann"}));
  // The returned user, the one in memory and the saved session have to agree after a single call.
  EXPECT_EQ(GetCurrentUser(session_), *answer);
  StoredSession stored = LoadSessionFrom(SessionPath());
  ASSERT_TRUE(stored.tokens.has_value());
  EXPECT_EQ(stored.tokens->access_token, "ann-access-token");

  auto requests = backend_.RequestsTo("POST /functions/v1/auth-login");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"email":"ann@example.com","password":"correct horse"})");
  EXPECT_EQ(requests[0].Header("apikey"), "anon-key-for-tests");
  // Nobody is signed in yet, so the anonymous key also serves as the bearer token.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer anon-key-for-tests");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(AccountCommands, AnonymousHeadersInOrder) {
  EXPECT_EQ(AnonHeaders(config_), (http::Headers{{"apikey", "anon-key-for-tests"},
                                                 {"Authorization", "Bearer anon-key-for-tests"},
                                                 {"Content-Type", "application/json"}}));
  // Requests for a signed-in user keep the anonymous key in apikey but carry the user's token as
  // the bearer. They have no Content-Type here, unlike the anonymous set.
  EXPECT_EQ(UserHeaders(config_, "tok"),
            (http::Headers{{"apikey", "anon-key-for-tests"}, {"Authorization", "Bearer tok"}}));
}

TEST_F(AccountCommands, AuthCallFailureTexts) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    // Empty means that the message only has to start with "Invalid response: "; the parser's
    // wording after it is left open.
    std::string expected;
  };
  // Non-success bodies are quoted in the message after decoding by their charset: Latin-1 0xE9
  // becomes 0xC3 0xA9, the windows-1252 quotes become three-byte sequences, and a stray 0xFF
  // becomes U+FFFD. Status 599 has no reason phrase, so its text goes straight from the number to
  // the colon. The literal "a\xFF" is split before "b" because b is a hex digit and would extend
  // the escape. The last row nests 100000 levels, which must end in an error at level 64 and not
  // in exhausted stack.
  const Case cases[] = {
      {"401 with body",
       {401, R"({"error":"Invalid login credentials"})"},
       R"(Authentication failed: HTTP 401 Unauthorized: {"error":"Invalid login credentials"})"},
      {"500 empty", {500, ""}, "Authentication failed: HTTP 500 Internal Server Error: "},
      {"redirect is not followed", {302, "moved"}, "Authentication failed: HTTP 302 Found: moved"},
      {"unknown status", {599, "x"}, "Authentication failed: HTTP 599: x"},
      {"latin-1 body",
       {400, "caf\xE9", "text/plain; charset=ISO-8859-1"},
       "Authentication failed: HTTP 400 Bad Request: caf\xC3\xA9"},
      {"windows-1252 body",
       {400, "\x93no\x94", "text/plain; charset=\"windows-1252\""},
       "Authentication failed: HTTP 400 Bad Request: \xE2\x80\x9Cno\xE2\x80\x9D"},
      {"invalid utf-8 body",
       {400,
        "a\xFF"
        "b",
        "text/plain"},
       "Authentication failed: HTTP 400 Bad Request: a\xEF\xBF\xBD"
       "b"},
      {"html body on 200", {200, "<html>oops</html>", "text/html"}, ""},
      {"no tokens", {200, R"({"user":{"id":"u","email":"e"}})"}, ""},
      {"user null",
       {200, R"({"user":null,"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})"},
       ""},
      {"nested beyond any record",
       {200, R"({"user":{"id":"u","email":"e"},"x":)" + std::string(100000, '[') +
                 std::string(100000, ']') + "}"},
       "Invalid response: error decoding response body: JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ScriptOnce("POST /functions/v1/auth-login", c.answer);
    auto answer = Login(config_, session_, "ann@example.com", "pw");
    ASSERT_FALSE(answer.has_value());
    if (c.expected.empty()) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(answer.error().message.rfind("Invalid response: ", 0), 0u)
          << answer.error().message;
    } else {
      EXPECT_EQ(answer.error().message, c.expected);
    }
    // Checked after each row, so a half-valid answer, such as a user without tokens, must leave
    // nothing behind in memory or on disk.
    EXPECT_FALSE(GetCurrentUser(session_).has_value());
    EXPECT_FALSE(std::filesystem::exists(SessionPath())) << "nothing is stored";
  }
}

TEST_F(AccountCommands, TransportFailuresAreNetworkErrors) {
  ScriptedAnswer stall;
  stall.delay_ms = 8000;  // longer than the test configuration's bounds
  ScriptedAnswer dropped;
  dropped.drop = true;
  for (const auto& answer : {stall, dropped}) {
    backend_.ScriptOnce("POST /functions/v1/auth-login", answer);
    auto failed = Login(config_, session_, "ann@example.com", "pw");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message.rfind("Network error: ", 0), 0u) << failed.error().message;
  }

  // The address stays the same but nobody listens on it after Stop, which gives a refused
  // connection. This comes last because the loop above needs the running backend.
  BackendConfig closed = config_;
  backend_.Stop();
  auto refused = Login(closed, session_, "a", "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.rfind("Network error: ", 0), 0u);
}

// A backend that answers without end cannot fill the program's memory: the answer is refused at
// its bound as a network error, and the session stays as it was.
TEST_F(AccountCommands, EndlessAnswerIsRefusedAtItsBound) {
  // Declared before the server that updates it, so that it outlives the server. The size passed
  // below, 256 << 20, is 256 MiB; holding an answer of that size in memory would far exceed the 16
  // MiB of growth allowed at the end.
  talvex::testing::SentBytes sent;
  talvex::testing::LoopbackServer hostile;
  talvex::testing::ServeEndless(hostile.server(), "/functions/v1/auth-login", sent,
                                std::uint64_t{256} << 20, R"({"user":{"id":")", 'x',
                                "application/octet-stream", "POST");
  hostile.server().Get("/warm-up", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/octet-stream");
  });
  ASSERT_GT(hostile.Start(), 0);
  // The first request loads the HTTP and TLS libraries: not part of what an answer costs.
  ASSERT_TRUE(SendToBackend("GET", hostile.Url("/warm-up"), {}, "", config_.auth_limits));
  BackendConfig endless = config_;
  endless.backend_url = hostile.Url();
  talvex::testing::PeakMemory memory;
  auto failed = Login(endless, session_, "ann@example.com", "pw");
  std::printf("account answer: server sent %.1f MiB, peak memory grew %.1f MiB\n",
              talvex::testing::Mib(sent.bytes), talvex::testing::Mib(memory.GrowthBytes()));
  ASSERT_FALSE(failed.has_value());
  // The bound is 1 << 20 bytes, or 1 MiB. Comparing the whole text shows that the size stopped the
  // answer, and not a timeout or a dropped connection.
  EXPECT_EQ(failed.error().message, "Network error: " + http::TooLargeText(1 << 20));
  if (talvex::testing::kPeakMemoryIsMeaningful) {
    EXPECT_LT(memory.GrowthBytes(), std::uint64_t{16} << 20);
  }
  EXPECT_FALSE(GetCurrentUser(session_).has_value());
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
}

// One that answers slowly, a few bytes at a time so that it never stalls, is cut off at the
// request's total bound.
TEST_F(AccountCommands, SlowAnswerIsCutOffAtTheTotalBound) {
  std::atomic<bool> stop{false};  // before the server, whose threads read it until it stops
  talvex::testing::LoopbackServer slow;
  slow.server().Post("/functions/v1/auth-login",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_chunked_content_provider(
                           "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             // Returning false ends the answer. That happens when the test sets
                             // the flag or when writing fails because the client has hung up;
                             // otherwise one byte goes out about every 100 ms.
                             return !stop && sink.write("x", 1);
                           });
                     });
  ASSERT_GT(slow.Start(), 0);
  BackendConfig dripping = config_;
  dripping.backend_url = slow.Url();
  const auto started = std::chrono::steady_clock::now();
  auto failed = Login(dripping, session_, "ann@example.com", "pw");
  const auto took = std::chrono::steady_clock::now() - started;
  // Set before the first ASSERT, which may leave the test early, so that the handler stops sending
  // in any case before the server is torn down.
  stop = true;
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.rfind("Network error: ", 0), 0u) << failed.error().message;
  // The two extra seconds allow for scheduling delays. The configuration must have a total bound,
  // as value() throws without one.
  EXPECT_LT(took, config_.auth_limits.total.value() + std::chrono::seconds(2));
  EXPECT_FALSE(GetCurrentUser(session_).has_value());
}

// Plain HTTP is accepted for the loopback servers of the other tests but not for a remote host.
// The longer prefix tells this refusal from an attempt to connect that failed.
TEST_F(AccountCommands, OnlyHttpsOrLoopbackAddressesAreUsed) {
  BackendConfig plain = config_;
  plain.backend_url = "http://backend.example.com";
  auto refused = Login(plain, session_, "a", "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.rfind("Network error: refusing to send", 0), 0u)
      << refused.error().message;
}

// A line break inside the key would end its header and begin another one. The empty request log
// shows that the call stops before anything is sent.
TEST_F(AccountCommands, KeyWithControlCharacterIsRefusedBeforeSending) {
  BackendConfig bad = config_;
  bad.anon_key = "key\r\nX-Injected: 1";
  auto refused = Login(bad, session_, "a", "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.rfind("Network error: ", 0), 0u);
  EXPECT_TRUE(backend_.Requests().empty());
}

// A rejected password must not sign out the user who is already there: both the session in memory
// and the saved one are checked after the failure.
TEST_F(AccountCommands, FailedLoginKeepsThePreviousSession) {
  SignInAnn();
  auto failed = Login(config_, session_, "ann@example.com", "wrong");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().message,
      R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"})");
  EXPECT_EQ(GetCurrentUser(session_).value().email, "ann@example.com");
  EXPECT_TRUE(LoadSessionFrom(SessionPath()).user.has_value());
}

// The call reports the failed save as an error, yet the user is signed in for as long as the
// program runs. Callers therefore cannot read an error as meaning that nobody is signed in.
TEST_F(AccountCommands, LoginWhoseSaveFailsStandsInMemoryOnly) {
  backend_.AddAccount(Ann());
  FailSavesForTesting("No space left on device (os error 28)");
  auto answer = Login(config_, session_, "ann@example.com", "correct horse");
  // Switched off before the assertions, because a failing ASSERT returns at once and would leave
  // saving broken for later tests.
  FailSavesForTesting(std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Invalid response: No space left on device (os error 28)");
  EXPECT_EQ(GetCurrentUser(session_).value().id, "0b7c-user/1");
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
}

TEST_F(AccountCommands, SignupOutcomes) {
  const std::string user = R"("user":{"id":"u9","email":"new@example.com"})";
  const std::string tokens = R"("tokens":{"accessToken":"a9","refreshToken":"r9","expiresAt":-5})";
  struct Case {
    const char* name;
    std::string body;
    std::string expected_error;  // empty: success
  };
  // A required confirmation is looked at first and wins even when user and tokens are present. The
  // successful row has to stay last: the session is shared by all rows, and the failing ones
  // expect no current user. Its expiry of -5 is stored as received, without a range check.
  const Case cases[] = {
      {"confirmation without message", R"({"requiresConfirmation":true})",
       "Authentication failed: Please check your email to confirm your account"},
      {"confirmation with message", R"({"requiresConfirmation":true,"message":"Confirm first"})",
       "Authentication failed: Confirm first"},
      {"confirmation wins over user and tokens",
       "{" + user + "," + tokens + R"(,"requiresConfirmation":true})",
       "Authentication failed: Please check your email to confirm your account"},
      {"no user", "{" + tokens + "}", "Invalid response: No user in signup response"},
      {"no tokens", "{" + user + "}", "Invalid response: No tokens in signup response"},
      {"user and tokens", "{" + user + "," + tokens + "}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ScriptOnce("POST /functions/v1/auth-signup", {200, c.body});
    auto answer = Signup(config_, session_, "new@example.com", "pw", std::nullopt);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error().message;
      EXPECT_EQ(*answer, (User{"u9", "new@example.com", std::nullopt}));
      EXPECT_EQ(LoadSessionFrom(SessionPath()).tokens->expires_at, -5);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().message, c.expected_error);
      EXPECT_FALSE(GetCurrentUser(session_).has_value());
    }
  }
}

// No name leaves the field out of the body, while an empty name is sent as an empty string. The
// second sign-up also replaces the session of the first.
TEST_F(AccountCommands, SignupBodiesWithAndWithoutName) {
  ASSERT_TRUE(Signup(config_, session_, "a@example.com", "pw", std::nullopt).has_value());
  ASSERT_TRUE(Signup(config_, session_, "b@example.com", "pw", std::string("")).has_value());
  auto requests = backend_.RequestsTo("POST /functions/v1/auth-signup");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"email":"a@example.com","password":"pw"})");
  EXPECT_EQ(requests[1].body, R"({"email":"b@example.com","password":"pw","name":""})");
  EXPECT_EQ(GetCurrentUser(session_).value().email, "b@example.com");
}

TEST_F(AccountCommands, GetCurrentUserWaitsForASignInInFlight) {
  backend_.AddAccount(Ann());
  ScriptedAnswer slow;
  slow.delay_ms = 300;
  slow.body =
      R"({"user":{"id":"u1","email":"slow@example.com"},"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":1}})";
  backend_.ScriptOnce("POST /functions/v1/auth-login", slow);
  // If an assertion below leaves the test early, the future's destructor waits for the task, so
  // the objects captured by reference stay alive until it is done.
  auto login = std::async(std::launch::async, [&] { return Login(config_, session_, "x", "y"); });
  // Makes sure that the sign-in is under way before the user is asked for. Without this wait
  // GetCurrentUser could run first and rightly find nobody.
  ASSERT_TRUE(backend_.WaitForRequests(1, std::chrono::seconds(20)))
      << "the sign-in's request never reached the backend";
  // The backend holds its answer for 300 ms, and nobody was signed in before. A call that did not
  // wait for the sign-in would come back without a user.
  auto user = GetCurrentUser(session_);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->email, "slow@example.com") << "answered only after the sign-in had finished";
  EXPECT_TRUE(login.get().has_value());
}

// Without a user there is nothing to rename, so the call fails before it contacts the backend.
TEST_F(AccountCommands, UpdateUserNameWithoutUserSendsNothing) {
  auto answer = UpdateUserName(config_, session_, "Bob");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Not authenticated - please log in");
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(AccountCommands, UpdateUserNameWithUserButNoTokensOnlySaves) {
  // The lock is a temporary that ends with this statement, so it is released before UpdateUserName
  // uses the session.
  session_.Lock()->user = User{"u1", "e", std::nullopt};
  auto answer = UpdateUserName(config_, session_, " Bob ");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, NameKept::kOnThisComputerOnly);
  // The spaces around the name survive: it is stored as given, without trimming.
  EXPECT_EQ(LoadSessionFrom(SessionPath()).user->name, " Bob ");
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(AccountCommands, UpdateUserNameTellsUserRecordAndProfile) {
  SignInAnn();
  // Holds a quote, a backslash, a non-ASCII letter and outer spaces. In both bodies the first two
  // are escaped for JSON, while the letter stays as UTF-8 and the spaces remain.
  const std::string name = " J\"o\\e \xC3\xA9 ";
  auto answer = UpdateUserName(config_, session_, name);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, NameKept::kOnTheAccount);
  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Route(), "PUT /auth/v1/user");
  EXPECT_EQ(requests[0].body, "{\"data\":{\"name\":\" J\\\"o\\\\e \xC3\xA9 \"}}");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer ann-access-token");
  EXPECT_EQ(requests[0].Header("apikey"), "anon-key-for-tests");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].HasHeader("Prefer"));
  EXPECT_EQ(requests[1].method, "PATCH");
  // The slash in the user's id must become %2F, or it would not reach the query as part of the
  // value. The target is compared here because it includes that query.
  EXPECT_EQ(requests[1].target, "/rest/v1/profiles?id=eq.0b7c-user%2F1")
      << "the id is percent-encoded";
  EXPECT_EQ(requests[1].body, "{\"name\":\" J\\\"o\\\\e \xC3\xA9 \"}");
  EXPECT_EQ(requests[1].Header("Prefer"), "return=minimal");
  EXPECT_EQ(LoadSessionFrom(SessionPath()).user->name, name);
}

// The name is kept here whatever the backend answers, and the answer says where it is kept:
// either request failing, or the backend gone, keeps it on this computer only.
TEST_F(AccountCommands, UpdateUserNameKeepsTheNameHereWhenTheBackendFails) {
  SignInAnn();
  ScriptedAnswer dropped;
  dropped.drop = true;
  // Both requests fail in this round. The second one is still sent after the first was dropped, so
  // one failure does not cut the update short.
  backend_.ScriptOnce("PUT /auth/v1/user", dropped);
  backend_.ScriptOnce("PATCH /rest/v1/profiles", {500, "boom"});
  auto answer = UpdateUserName(config_, session_, "Bob");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, NameKept::kOnThisComputerOnly);
  EXPECT_EQ(backend_.RequestsTo("PATCH /rest/v1/profiles").size(), 1u)
      << "sent after the first failed";
  EXPECT_EQ(LoadSessionFrom(SessionPath()).user->name, "Bob");

  // Now only the profile request is scripted to fail, which shows that a single refusal is enough
  // to report the name as kept on this computer only.
  backend_.ScriptOnce("PATCH /rest/v1/profiles", {401, "expired"});
  answer = UpdateUserName(config_, session_, "Dora");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, NameKept::kOnThisComputerOnly) << "the profile row refused";

  backend_.Stop();
  answer = UpdateUserName(config_, session_, "Carl");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, NameKept::kOnThisComputerOnly);
  EXPECT_EQ(LoadSessionFrom(SessionPath()).user->name, "Carl");
}

// Saving comes before sending: when the save fails, the backend hears nothing. The new name is
// already set in memory by then and stays there despite the error.
TEST_F(AccountCommands, UpdateUserNameWhoseSaveFailsSendsNothing) {
  SignInAnn();
  FailSavesForTesting("disk full");
  auto answer = UpdateUserName(config_, session_, "Bob");
  FailSavesForTesting(std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Invalid response: disk full");
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_EQ(GetCurrentUser(session_).value().name, "Bob");
}

// The address is the same signed out and signed in, so it carries nothing about the user.
TEST_F(AccountCommands, AccountUrlIsFixed) {
  EXPECT_EQ(GetAccountUrl(config_, session_), "https://talvex.test/account");
  SignInAnn();
  EXPECT_EQ(GetAccountUrl(config_, session_), "https://talvex.test/account");
}

// The result has two layers: the outer one tells whether the request worked, the inner one whether
// there is a user. A JSON null is thus a success without a user, while an unknown token is an
// error that quotes the backend's body.
TEST_F(AccountCommands, FetchUserReadsTheAuthUserRecord) {
  backend_.AddAccount(Ann());
  auto user = FetchUser(config_, "ann-access-token");
  ASSERT_TRUE(user.has_value()) << user.error().Display();
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ(**user, (User{"0b7c-user/1", "ann@example.com", "Ann"}));

  auto unknown = FetchUser(config_, "forged");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Display(),
            R"(Authentication failed: HTTP 401 Unauthorized: {"msg":"Invalid JWT"})");

  backend_.ScriptOnce("GET /auth/v1/user", {200, "null"});
  auto none = FetchUser(config_, "ann-access-token");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // A name that is a number makes the whole record invalid; it is neither converted to text nor
  // ignored.
  backend_.ScriptOnce("GET /auth/v1/user",
                      {200, R"({"id":"u","email":"e","user_metadata":{"name":7}})"});
  auto bad = FetchUser(config_, "ann-access-token");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, AuthError::Kind::kInvalidResponse);
}

}  // namespace
}  // namespace talvex::account
