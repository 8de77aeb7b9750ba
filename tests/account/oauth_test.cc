/*
 * Drives browser sign-in from the address it opens to the session it leaves behind, against the
 * fake backend. Most flows begin with StartSignIn, which remembers the binding in binding_;
 * Callback builds the link that answers it, and Deliver passes the link in and waits for the task
 * pool, after which events, memory, the session file and the backend's requests can be checked. In
 * the fixture, PendingSignIn reads its time from now_, which tests move by hand; the watch test
 * uses the real clock. The code exchange is called directly and needs no pending sign-in.
 */
#include "account/oauth.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "account/user_account.h"
#include "base/events.h"
#include "fixture.h"
#include "support/recording_event_sink.h"

namespace talvex::account {
namespace {

// Eight pieces leave five entries: the empty piece and `noeq`, which has no equals sign, are
// dropped, and the second `a` replaces the first. A piece splits at its first equals sign, so b
// keeps `x=y`, while an empty key and an empty value are both kept.
TEST(CallbackParams, SplitsWithoutDecoding) {
  auto params = ParseCallbackParams("a=1&&b=x=y&c=%20+&noeq&a=2&=v&e=");
  EXPECT_EQ(params.size(), 5u);
  EXPECT_EQ(params["a"], "2");
  EXPECT_EQ(params["b"], "x=y");
  EXPECT_EQ(params["c"], "%20+");
  EXPECT_EQ(params[""], "v");
  EXPECT_EQ(params["e"], "");
  EXPECT_TRUE(ParseCallbackParams("").empty());
}

TEST(CallbackParams, ExpiresAtIsASignedDecimal) {
  EXPECT_EQ(ParseExpiresAt("1700000000"), 1700000000);
  EXPECT_EQ(ParseExpiresAt("-5"), -5);
  EXPECT_EQ(ParseExpiresAt("+0042"), 42);
  EXPECT_EQ(ParseExpiresAt("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseExpiresAt("-9223372036854775808"), INT64_MIN);
  // The whole text must be a number, so even a blank at either end is refused. 9223372036854775808
  // is one past INT64_MAX and must fail, not wrap or clamp. The last entry is a full-width digit,
  // not an ASCII one.
  for (const char* bad :
       {"", "+", "-", "1.0", "1e3", " 1", "1 ", "9223372036854775808", "+-1", "0x10", "１"}) {
    EXPECT_FALSE(ParseExpiresAt(bad).has_value()) << bad;
  }
}

TEST(DeepLinkLog, CutBeforeQueryAndFragmentThenAt80) {
  EXPECT_EQ(DeepLinkLogText("talvex://auth/callback#access_token=secret"),
            "talvex://auth/callback");
  EXPECT_EQ(DeepLinkLogText("talvex://auth/callback?code=secret#x"), "talvex://auth/callback");
  // The prefix has 14 characters, so 86 more make 100, of which the log text keeps the first 80.
  const std::string long_url = "talvex://auth/" + std::string(86, 'p');
  ASSERT_EQ(long_url.size(), 100u);
  EXPECT_EQ(DeepLinkLogText(long_url), long_url.substr(0, 80));
}

// Members are destroyed in reverse order, so tasks_ goes before the events and pending sign-ins
// its tasks use. The context holds plain pointers to members of this fixture and its base.
class OAuthFlow : public BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    context_.config = &config_;
    context_.session = &session_;
    context_.pending = &pending_;
    context_.events = &events_;
    context_.tasks = &tasks_;
    context_.bring_main_to_front = [this] { ++brought_to_front_; };
  }

  static std::string Payload(std::initializer_list<std::string> urls) {
    Json array = Json::array();
    for (const auto& url : urls) array.push_back(url);
    return array.dump();
  }
  // The link the server sends the browser to, carrying the sign-in's binding (the latest one
  // started here unless given).
  std::string Callback(const std::string& access, const std::string& expires = "1900000000") const {
    return BoundCallback(access, binding_, expires);
  }
  // Puts the parts in as they are, without escaping. The refresh token is fixed to `r`, which
  // tells tokens taken from the link from the ones in Ann(). The binding comes last, so more
  // parameters can be appended to the finished link.
  static std::string BoundCallback(const std::string& access, const std::string& binding,
                                   const std::string& expires = "1900000000") {
    return "talvex://auth/callback#access_token=" + access +
           "&refresh_token=r&expires_at=" + expires + "&token_type=bearer&client_state=" + binding;
  }
  // Starts a sign-in as the sign-in view does; answers the binding its address carries.
  std::string StartSignIn(const std::string& provider = "github") {
    auto url = GetOAuthUrl(config_, session_, pending_, provider);
    EXPECT_TRUE(url.has_value());
    if (!url) return {};
    const std::string& text = *url;
    const auto at = text.find("&client_state=");
    EXPECT_NE(at, std::string::npos) << text;
    // 14 is the length of `&client_state=`. The binding is taken up to the end of the address, so
    // it has to be the last parameter there. A later call overwrites binding_, so a test with two
    // sign-ins must keep the first answer itself.
    binding_ = at == std::string::npos ? "" : text.substr(at + 14);
    return binding_;
  }
  // The backend's request list is not emptied by events_.Clear(), so this holds only in a test
  // where no link has reached the lookup yet.
  void ExpectSignedOut() {
    EXPECT_TRUE(backend_.RequestsTo("GET /auth/v1/user").empty())
        << "the link's user was looked up";
    EXPECT_TRUE(events_.Payloads(events::kOauthSuccess).empty());
    EXPECT_FALSE(GetCurrentUser(session_).has_value());
    EXPECT_FALSE(session_.Lock()->tokens.has_value());
    EXPECT_FALSE(std::filesystem::exists(SessionPath()));
  }
  // Link handling may go on in the task pool after HandleDeepLink returns; without the wait, the
  // checks would race with it.
  void Deliver(const std::string& payload) {
    HandleDeepLink(context_, payload);
    tasks_.WaitIdle();
  }

  // A hand-moved clock, declared above pending_ because pending_ reads it through its callback.
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  PendingSignIn pending_{[this] { return now_; }};
  testing::RecordingEventSink events_;
  TaskPool tasks_{8};
  OAuthContext context_;
  int brought_to_front_ = 0;
  std::string binding_;
};

TEST_F(OAuthFlow, AuthorizeAddressCarriesAFreshBinding) {
  auto google = GetOAuthUrl(config_, session_, pending_, "google");
  ASSERT_TRUE(google.has_value());
  const std::string base =
      backend_.Url() + "/auth/v1/authorize?provider=google&redirect_to=talvex://auth/callback";
  const std::string& text = *google;
  ASSERT_EQ(text.substr(0, base.size() + 14), base + "&client_state=");
  const std::string binding = text.substr(base.size() + 14);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with no padding sign.
  EXPECT_EQ(binding.size(), 43u) << "32 random bytes in URL-safe base64";
  EXPECT_EQ(
      binding.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << binding;
  EXPECT_NE(StartSignIn("google"), binding) << "each sign-in has its own";
  // Names must match exactly: no change of case, no trimming. The message repeats the refused name
  // as it was given, so for the empty name it ends after the colon and blank.
  for (const char* bad : {"Google", "GITHUB", "", " github", "gitlab"}) {
    auto refused = GetOAuthUrl(config_, session_, pending_, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              std::string("Authentication failed: Invalid OAuth provider: ") + bad);
  }
}

TEST_F(OAuthFlow, AcceptedCallbackLooksTheUserUpThenStoresAndAnnounces) {
  backend_.AddAccount(Ann());
  StartSignIn();
  Deliver(Payload({Callback("ann-access-token")}));

  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Deep link received: talvex://auth/callback...",
                                      "OAuth login successful: ann@example.com"}));
  auto success = events_.Payloads(events::kOauthSuccess);
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(DumpJson(success[0]), R"({"id":"0b7c-user/1","email":"ann@example.com","name":"Ann"})");
  EXPECT_EQ(events_.Payloads(events::kOauthWaitEnded).size(), 1u) << "the view waits no more";
  EXPECT_EQ(brought_to_front_, 1);
  StoredSession stored = LoadSessionFrom(SessionPath());
  // The tokens are those of the link, hence `r` and not Ann's own refresh token; the user comes
  // from the backend's answer.
  EXPECT_EQ(stored.tokens, (AuthTokens{"ann-access-token", "r", 1900000000}));
  EXPECT_EQ(stored.user, (User{"0b7c-user/1", "ann@example.com", "Ann"}));

  auto lookups = backend_.RequestsTo("GET /auth/v1/user");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Header("Authorization"), "Bearer ann-access-token");
  EXPECT_EQ(lookups[0].Header("apikey"), "anon-key-for-tests");
}

TEST_F(OAuthFlow, ForgedCallbackWithNothingPendingChangesNothing) {
  // Set in memory without a save, so a session file found at the end could only come from the
  // link.
  session_.Lock()->user = User{"me", "me@example.com", std::nullopt};
  backend_.AddAccount(Ann());
  // No sign-in was started, so binding_ is still empty and the link carries an empty client_state.
  // The backend knows the token, so the refusal rests on the absent sign-in alone.
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_TRUE(events_.Payloads(events::kOauthSuccess).empty());
  EXPECT_EQ(events_.LogMessages().back(), "OAuth callback refused: no sign-in is waiting for it");
  EXPECT_EQ(
      events_.Payloads(events::kOauthError),
      (std::vector<Json>{Json("No sign-in was waiting for this link - please sign in again")}));
  EXPECT_EQ(GetCurrentUser(session_).value().id, "me");
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
}

// A link that comes after its sign-in has ended signs nobody in, and says why: in the log and in
// the sign-in view (oauth_error).
TEST_F(OAuthFlow, ALinkAfterItsSignInEndedIsRefusedWithItsReason) {
  backend_.AddAccount(Ann());
  // Each end step leaves no sign-in waiting, by a different way, and hands back a link whose
  // binding was issued here. The refusal can therefore name how it ended instead of calling the
  // link foreign.
  struct Case {
    const char* what;
    std::function<std::string()> end;  // ends a sign-in, answers the link to send
    std::string log;
    std::string shown;
  };
  const Case cases[] = {
      {"the same link a second time",
       [this] {
         StartSignIn();
         Deliver(Payload({Callback("ann-access-token")}));
         return Callback("ann-access-token");
       },
       "OAuth callback refused: the sign-in link was already used",
       "This sign-in link was already used"},
      {"the link of a sign-in that another one's answer ended",
       [this] {
         const std::string first = StartSignIn();
         StartSignIn();
         Deliver(Payload({Callback("ann-access-token")}));
         return BoundCallback("ann-access-token", first);
       },
       "OAuth callback refused: another link already finished the sign-in",
       "This sign-in has already finished"},
      {"a cancelled sign-in",
       [this] {
         StartSignIn();
         CancelOAuthSignIn(pending_, events_);
         return Callback("ann-access-token");
       },
       "OAuth callback refused: the sign-in was cancelled",
       "This sign-in was cancelled - please sign in again"},
      {"a sign-in whose time ran out",
       [this] {
         StartSignIn();
         now_ += kSignInLifetime + std::chrono::seconds(1);
         // No watch runs in this fixture, so the expiry is asked for by hand; true means the wait
         // ended with this call.
         EXPECT_TRUE(pending_.ExpireDue());
         return Callback("ann-access-token");
       },
       "OAuth callback refused: the sign-in request has expired",
       "Sign-in request expired - please try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = c.end();
    // Counted after the end step, since two of the cases have already made a successful lookup
    // there; the link under test must add none. The events of the end step are cleared for the
    // same reason.
    const std::size_t lookups = backend_.RequestsTo("GET /auth/v1/user").size();
    events_.Clear();
    Deliver(Payload({link}));
    EXPECT_EQ(events_.LogMessages(),
              (std::vector<std::string>{"Deep link received: talvex://auth/callback...", c.log}));
    EXPECT_EQ(events_.Payloads(events::kOauthError), (std::vector<Json>{Json(c.shown)}));
    EXPECT_TRUE(events_.Payloads(events::kOauthSuccess).empty());
    EXPECT_TRUE(events_.Payloads(events::kOauthWaitEnded).empty()) << "it had ended before";
    EXPECT_EQ(backend_.RequestsTo("GET /auth/v1/user").size(), lookups) << "nobody looked up";
    EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kNone);
  }
}

TEST_F(OAuthFlow, CancelEndsEveryWaitingSignInAndSaysSoOnce) {
  const std::string google = StartSignIn("google");
  const std::string github = StartSignIn("github");
  CancelOAuthSignIn(pending_, events_);
  EXPECT_EQ(events_.LogMessages(), (std::vector<std::string>{"OAuth sign-in cancelled"}));
  EXPECT_EQ(events_.Payloads(events::kOauthWaitEnded).size(), 1u);
  EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kNone);
  // Ended sign-ins are remembered by binding with the way they ended, so a late link still gets
  // its reason.
  EXPECT_EQ(pending_.Take(&google), PendingSignIn::Outcome::kCancelled);
  EXPECT_EQ(pending_.Take(&github), PendingSignIn::Outcome::kCancelled);
  CancelOAuthSignIn(pending_, events_);
  EXPECT_EQ(events_.LogMessages().size(), 1u) << "nothing was waiting the second time";
  EXPECT_EQ(events_.Payloads(events::kOauthWaitEnded).size(), 1u);

  // A fresh sign-in after the cancel waits, and its link signs in.
  backend_.AddAccount(Ann());
  StartSignIn("github");
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u);
}

// The wait ends when its last sign-in runs out of time; one that runs out while a newer one
// still waits ends quietly.
TEST_F(OAuthFlow, TheWaitEndsWhenItsLastSignInRunsOut) {
  // With a lifetime of ten minutes, the first sign-in runs from minute 0 to 10 and the second from
  // 4 to 14. The steps check minute 4, then 11 (4 + 10 - 3), when the first is out, then 15, when
  // the second is out too.
  const std::string first = StartSignIn();
  now_ += std::chrono::minutes(4);
  const std::string second = StartSignIn();
  EXPECT_FALSE(pending_.ExpireDue()) << "nothing is due yet";
  now_ += kSignInLifetime - std::chrono::minutes(3);
  EXPECT_FALSE(pending_.ExpireDue()) << "the first ran out, the second still waits";
  EXPECT_EQ(pending_.Take(&first), PendingSignIn::Outcome::kExpired);
  EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kPending);
  now_ += std::chrono::minutes(4);
  EXPECT_TRUE(pending_.ExpireDue()) << "the last one ran out: the wait is over";
  EXPECT_FALSE(pending_.ExpireDue()) << "and it ends once";
  EXPECT_EQ(pending_.Take(&second), PendingSignIn::Outcome::kExpired);
}

// The watch, on the real clock with a short wait: it reports the end of the wait once, after the
// last sign-in's time.
TEST(PendingSignInWatch, ReportsTheEndOfTheWaitWhenTheLastSignInRunsOut) {
  // Declared before pending, so it is destroyed after it; the watch callback holds a reference to
  // it.
  testing::RecordingEventSink events;
  PendingSignIn pending;
  constexpr auto kWait = std::chrono::milliseconds(300);
  pending.SetLifetime(kWait);
  pending.WatchExpiry([&] { ReportExpiredSignIn(events); });
  // Taken before the first Begin, so the measured time cannot come out shorter than the real wait.
  // The deadline keeps a failing run from hanging.
  const auto started = std::chrono::steady_clock::now();
  pending.Begin();
  const std::string last = pending.Begin();
  const auto deadline = started + std::chrono::seconds(20);
  // The end of the wait is its last word.
  while (events.Payloads(events::kOauthWaitEnded).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kWait);
  EXPECT_EQ(events.Payloads(events::kOauthError),
            (std::vector<Json>{Json("Sign-in request expired - please try again")}));
  EXPECT_EQ(events.LogMessages(),
            (std::vector<std::string>{
                "OAuth sign-in expired: no link came back from the browser in time"}));
  EXPECT_EQ(events.Payloads(events::kOauthWaitEnded).size(), 1u);
  EXPECT_EQ(pending.Take(&last), PendingSignIn::Outcome::kExpired);
  EXPECT_EQ(pending.Peek(), PendingSignIn::State::kNone);

  // A sign-in begun after the end is watched as well.
  pending.Begin();
  while (events.Payloads(events::kOauthWaitEnded).size() < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(events.Payloads(events::kOauthError).size(), 2u);
}

TEST_F(OAuthFlow, APendingSignInIsAnsweredOnceAndExpires) {
  backend_.AddAccount(Ann());
  StartSignIn();
  // Both links sit in one payload and carry the same binding; the first use takes the sign-in, so
  // one lookup is made and the other link is told it was used.
  Deliver(Payload({Callback("ann-access-token"), Callback("ann-access-token")}));
  EXPECT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u)
      << "the second callback finds nothing pending";
  EXPECT_EQ(events_.Payloads(events::kOauthError),
            (std::vector<Json>{Json("This sign-in link was already used")}));
  EXPECT_EQ(backend_.RequestsTo("GET /auth/v1/user").size(), 1u);

  events_.Clear();
  StartSignIn();
  // ExpireDue is not called here, so the expiry has to be noticed while the link is handled.
  now_ += kSignInLifetime + std::chrono::seconds(1);
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_TRUE(events_.Payloads(events::kOauthSuccess).empty());
  EXPECT_EQ(events_.Payloads(events::kOauthError),
            (std::vector<Json>{Json("Sign-in request expired - please try again")}));
  EXPECT_EQ(backend_.RequestsTo("GET /auth/v1/user").size(), 1u);

  events_.Clear();
  StartSignIn();
  now_ += kSignInLifetime - std::chrono::seconds(1);
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u) << "still within ten minutes";
}

TEST_F(OAuthFlow, MissingOrBadTokens) {
  // The tokens are checked before the binding: none of these links carries a client_state, yet
  // each is reported for its tokens. An empty fragment still counts as a callback. The last
  // entry's expiry is one past INT64_MAX.
  const std::string cases[] = {
      "talvex://auth/callback#",
      "talvex://auth/callback#refresh_token=r&expires_at=1",
      "talvex://auth/callback#access_token=a&refresh_token=r",
      "talvex://auth/callback#access_token=a&refresh_token=r&expires_at=",
      "talvex://auth/callback#access_token=a&refresh_token=r&expires_at=1.5",
      "talvex://auth/callback#access_token=a&refresh_token=r&expires_at=-",
      "talvex://auth/callback#access_token=a&refresh_token=r&expires_at=9223372036854775808",
  };
  StartSignIn();
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    events_.Clear();
    Deliver(Payload({url}));
    EXPECT_EQ(events_.LogMessages(),
              (std::vector<std::string>{"Deep link received: talvex://auth/callback...",
                                        "Missing tokens in OAuth callback URL"}));
    EXPECT_EQ(events_.Payloads(events::kOauthError),
              (std::vector<Json>{Json("Missing tokens in callback URL")}));
  }
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kPending)
      << "a malformed callback does not use up the sign-in";
}

// Someone else's sign-in link (valid tokens from the server, but not the answer to this
// program's sign-in) opened while this program's own sign-in is pending.
TEST_F(OAuthFlow, ALinkThatIsNotTheAnswerToThisSignInIsRefused) {
  backend_.AddAccount(Ann());
  const std::string own = StartSignIn();
  std::string changed = own;
  // Swaps one character for one that surely differs, so the length stays 43 and the rest matches.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  // In order: no binding, an empty one, one character changed, one short, one too many, and the
  // right length with other content. The access token is valid in each, so comparing by prefix or
  // length alone would let some of them in.
  const std::string foreign[] = {
      "talvex://auth/callback#access_token=ann-access-token&refresh_token=r&expires_at=1900000000",
      BoundCallback("ann-access-token", ""),
      BoundCallback("ann-access-token", changed),
      BoundCallback("ann-access-token", own.substr(0, 42)),
      BoundCallback("ann-access-token", own + "A"),
      BoundCallback("ann-access-token", std::string(43, 'A')),
  };
  for (const auto& link : foreign) {
    SCOPED_TRACE(link);
    events_.Clear();
    Deliver(Payload({link}));
    EXPECT_EQ(events_.LogMessages(),
              (std::vector<std::string>{
                  "Deep link received: talvex://auth/callback...",
                  "OAuth callback refused: it does not belong to the sign-in started here"}));
    EXPECT_EQ(events_.Payloads(events::kOauthError),
              (std::vector<Json>{Json(
                  "This sign-in link was not started from this Talvex - please sign in again")}));
    ExpectSignedOut();
    EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kPending)
        << "the program's own sign-in still waits";
  }

  events_.Clear();
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u)
      << "the program's own answer signs in";
  EXPECT_EQ(LoadSessionFrom(SessionPath()).user->email, "ann@example.com");

  events_.Clear();
  Deliver(Payload({Callback("ann-access-token")}));
  EXPECT_EQ(events_.LogMessages().back(),
            "OAuth callback refused: the sign-in link was already used")
      << "a replay";
  EXPECT_TRUE(events_.Payloads(events::kOauthSuccess).empty());
  EXPECT_EQ(backend_.RequestsTo("GET /auth/v1/user").size(), 1u);
}

// The user starts with one provider, then picks the other: whichever returns signs in, and
// ends both. Only the latest few sign-ins are kept.
TEST_F(OAuthFlow, EitherOfTwoSignInsMayAnswerOnce) {
  backend_.AddAccount(Ann());
  const std::string google = StartSignIn("google");
  const std::string github = StartSignIn("github");
  // The older sign-in's link comes first, so the newest one has no precedence. Accepting it ends
  // the whole wait, and the other link then gets the reason for a sign-in that was answered
  // elsewhere.
  Deliver(Payload(
      {BoundCallback("ann-access-token", google), BoundCallback("ann-access-token", github)}));
  EXPECT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u);
  const auto logs = events_.LogMessages();
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       "OAuth callback refused: another link already finished the sign-in"),
            1)
      << "the second answer finds the wait over";
  EXPECT_EQ(pending_.Peek(), PendingSignIn::State::kNone);

  std::vector<std::string> started;
  // The `<=` starts kMaxPending + 1 sign-ins, one more than is kept, so the first is pushed out
  // and its binding is treated as foreign. started[1] is then the oldest still waiting.
  for (std::size_t i = 0; i <= PendingSignIn::kMaxPending; ++i) started.push_back(StartSignIn());
  EXPECT_EQ(pending_.Take(&started.front()), PendingSignIn::Outcome::kForeign)
      << "the oldest was dropped";
  EXPECT_EQ(pending_.Take(&started[1]), PendingSignIn::Outcome::kAccepted);
  EXPECT_EQ(pending_.Take(&started.back()), PendingSignIn::Outcome::kAnswered)
      << "the others of the same wait are over";
}

TEST_F(OAuthFlow, LinksThatAreNotCallbacksAreOnlyLogged) {
  StartSignIn();
  // The first has the callback's address but no `#`, the second has tokens under another address,
  // and the third another scheme. None is an error, even while a sign-in waits.
  Deliver(Payload({"talvex://auth/callback",
                   "talvex://settings#access_token=a&refresh_token=r&expires_at=1",
                   "https://example.com/?q=secret"}));
  EXPECT_EQ(events_.LogMessages(),
            (std::vector<std::string>{"Deep link received: talvex://auth/callback...",
                                      "Deep link received: talvex://settings...",
                                      "Deep link received: https://example.com/..."}));
  EXPECT_TRUE(events_.Payloads(events::kOauthError).empty());
}

TEST_F(OAuthFlow, MalformedPayloadsAreIgnoredWhole) {
  StartSignIn();
  // The payload is checked as a whole before any link is handled: the fourth one holds a good link
  // beside a bad one, and not even the good one is logged.
  for (const char* payload :
       {"", "\"talvex://auth/callback\"", "[1]", R"(["talvex://auth/callback", "not a url"])",
        R"(["talvex://auth/callback"] x)", "{}"}) {
    Deliver(payload);
  }
  EXPECT_TRUE(events_.events().empty());
  Deliver("[\"talvex://auth/callback\"]\n\t ");
  EXPECT_EQ(events_.LogMessages().size(), 1u) << "white space after the array is fine";
}

TEST_F(OAuthFlow, PathBeyondTheCallbackCountsAsCallback) {
  backend_.AddAccount(Ann());
  StartSignIn();
  // The address is matched by its beginning, so `/extra` does not stop it. The expiry `+0042` goes
  // in as text and is stored as 42.
  Deliver(Payload(
      {"talvex://auth/callback/extra#access_token=ann-access-token&refresh_token=r&expires_at=+0042"
       "&client_state=" +
       binding_}));
  ASSERT_EQ(events_.Payloads(events::kOauthSuccess).size(), 1u);
  EXPECT_EQ(LoadSessionFrom(SessionPath()).tokens->expires_at, 42);
}

TEST_F(OAuthFlow, UnknownTokenStoresNothing) {
  session_.Lock()->user = User{"me", "me@example.com", std::nullopt};
  StartSignIn();
  // The binding is right, so the link gets as far as the lookup, where the backend refuses the
  // token. The lookup comes before any change to the session, so the earlier user stays and no
  // file appears.
  Deliver(Payload({Callback("forged-token")}));
  const std::string error =
      R"(Authentication failed: HTTP 401 Unauthorized: {"msg":"Invalid JWT"})";
  EXPECT_EQ(events_.Payloads(events::kOauthError), (std::vector<Json>{Json(error)}));
  EXPECT_EQ(events_.LogMessages().back(), "OAuth token storage failed: " + error);
  EXPECT_FALSE(session_.Lock()->tokens.has_value());
  EXPECT_EQ(GetCurrentUser(session_).value().id, "me");
  EXPECT_FALSE(std::filesystem::exists(SessionPath()));
  EXPECT_EQ(brought_to_front_, 0);
}

TEST_F(OAuthFlow, NoUserRecordAndUnreachableBackend) {
  StartSignIn();
  backend_.ScriptOnce("GET /auth/v1/user", {200, "null"});
  Deliver(Payload({Callback("x")}));
  EXPECT_EQ(events_.Payloads(events::kOauthError),
            (std::vector<Json>{Json("Invalid response: No user data after validation")}));
  EXPECT_EQ(events_.LogMessages().back(),
            "OAuth token storage failed: Invalid response: No user data after validation");

  events_.Clear();
  StartSignIn();
  backend_.Stop();
  Deliver(Payload({Callback("x")}));
  auto errors = events_.Payloads(events::kOauthError);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests the beginning alone and leaves the rest of the network error open.
  EXPECT_EQ(errors[0].get<std::string>().rfind("Network error: ", 0), 0u);
  EXPECT_FALSE(session_.Lock()->tokens.has_value());
}

TEST_F(OAuthFlow, FailedSaveIsReportedAndStandsInMemory) {
  backend_.AddAccount(Ann());
  StartSignIn();
  // The setting is not tied to an object, so it must be taken back before the test ends or later
  // tests in the same process would fail to save too.
  FailSavesForTesting("disk full");
  Deliver(Payload({Callback("ann-access-token")}));
  FailSavesForTesting(std::nullopt);
  EXPECT_EQ(events_.Payloads(events::kOauthError),
            (std::vector<Json>{Json("Invalid response: disk full")}));
  EXPECT_EQ(GetCurrentUser(session_).value().id, "0b7c-user/1");
}

TEST_F(OAuthFlow, NoSecretInTheLog) {
  backend_.AddAccount(Ann());
  StartSignIn();
  // The added `?` stands after the `#`. Cutting at the first `?` alone would leave the tokens in
  // the log; the cut has to be at whichever mark comes first.
  Deliver(Payload({Callback("ann-access-token") + "&code=c0de?x"}));
  for (const auto& message : events_.LogMessages()) {
    EXPECT_EQ(message.find("ann-access-token"), std::string::npos) << message;
    EXPECT_EQ(message.find("refresh_token"), std::string::npos) << message;
    EXPECT_EQ(message.find(binding_), std::string::npos) << message;
  }
}

TEST_F(OAuthFlow, CodeExchange) {
  backend_.AddAccount(Ann());
  // This way in takes a code instead of tokens and is called without a pending sign-in. No user
  // token exists yet, so the request carries the anon key as its bearer.
  auto answer = HandleOAuthCallback(config_, session_, "ann-code");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (User{"0b7c-user/1", "ann@example.com", "Ann"}));
  EXPECT_EQ(LoadSessionFrom(SessionPath()).tokens->access_token, "ann-access-token");
  auto requests = backend_.RequestsTo("POST /functions/v1/auth-oauth-callback");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"code":"ann-code"})");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer anon-key-for-tests");

  auto refused = HandleOAuthCallback(config_, session_, "bad");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().message,
      R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid authorization code"})");

  // Tokens without a user are refused before anything is stored, so the tokens of the first
  // exchange must still be there at the end.
  backend_.ScriptOnce("POST /functions/v1/auth-oauth-callback",
                      {200, R"({"tokens":{"accessToken":"z","refreshToken":"r","expiresAt":1}})"});
  auto no_user = HandleOAuthCallback(config_, session_, "ann-code");
  ASSERT_FALSE(no_user.has_value());
  EXPECT_EQ(no_user.error().message.rfind("Invalid response: ", 0), 0u);
  EXPECT_EQ(session_.Lock()->tokens->access_token, "ann-access-token") << "unchanged";
}

}  // namespace
}  // namespace talvex::account
