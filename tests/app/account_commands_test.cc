// The account commands as the pages reach them: through the dispatcher and the program's
// command table, against the loopback fake backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "dispatcher_fixture.h"
#include "fake_backend.h"

namespace talvex::commands {
namespace {

using testing::Answer;

class AccountThroughDispatcher : public testing::DispatcherFixture {
 protected:
  AccountThroughDispatcher()
      : DispatcherFixture(BuildCommandRegistry(), "test-commands", "talvex-app-account") {}

  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the wrapper makes this
    // one stop as well.
    ASSERT_NO_FATAL_FAILURE(DispatcherFixture::SetUp());
    ASSERT_GT(backend_.Start(), 0);
    state_.backend.backend_url = backend_.Url();
    state_.backend.anon_key = "anon";
    state_.backend.account_url = "https://talvex.test/account";
    // Keeps the session file that a login writes inside the test's own directory.
    state_.session.Lock()->path = dir_ / "session.json";
    testing::FakeAccount ann;
    ann.id = "u1";
    ann.email = "ann@example.com";
    ann.password = "pw";
    ann.access_token = "tok";
    ann.refresh_token = "ref";
    backend_.AddAccount(ann);
  }
  void TearDown() override {
    // Running commands may still use the backend and the state, so they must finish before either
    // is taken down.
    pool_.WaitIdle();
    backend_.Stop();
    DispatcherFixture::TearDown();
  }

  testing::FakeBackend backend_;
};

TEST_F(AccountThroughDispatcher, SignInProfileAndSignOut) {
  EXPECT_TRUE(Call("get_current_user").value.is_null());
  Answer login = Call("login", {{"email", "ann@example.com"}, {"password", "pw"}});
  ASSERT_TRUE(login.ok) << login.value;
  EXPECT_EQ(DumpJson(login.value), R"({"id":"u1","email":"ann@example.com","name":null})");
  EXPECT_EQ(Call("get_current_user").value, login.value);

  Answer renamed = Call("update_user_name", {{"name", "Ann B"}});
  ASSERT_TRUE(renamed.ok);
  EXPECT_TRUE(renamed.value.is_null());
  EXPECT_EQ(Call("get_current_user").value["name"], "Ann B");
  // Counted before the scripted 503 below, which causes a further PATCH request.
  EXPECT_EQ(backend_.RequestsTo("PATCH /rest/v1/profiles").size(), 1u);
  // The backend gone: the name is kept here, and the answer says so.
  backend_.ScriptOnce("PATCH /rest/v1/profiles", {503, "down"});
  // A rename that stays local is still ok; it differs from a full success by carrying a text where
  // the other carries null. A caller that looks at ok alone would miss the notice.
  Answer kept_here = Call("update_user_name", {{"name", "Ann C"}});
  ASSERT_TRUE(kept_here.ok);
  EXPECT_EQ(kept_here.value,
            "The account could not be reached: the new name is kept on this computer only");
  EXPECT_EQ(Call("get_current_user").value["name"], "Ann C");

  EXPECT_EQ(Call("get_account_url").value, "https://talvex.test/account");
  Answer logout = Call("logout");
  ASSERT_TRUE(logout.ok);
  EXPECT_TRUE(logout.value.is_null());
  EXPECT_TRUE(Call("get_current_user").value.is_null());
}

TEST_F(AccountThroughDispatcher, ErrorsAnswerTheirTexts) {
  Answer wrong = Call("login", {{"email", "ann@example.com"}, {"password", "nope"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(
      wrong.value,
      R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"})");
  // The missing password is refused while the arguments are read, so the text names the key and
  // not a failed sign-in.
  Answer missing = Call("login", {{"email", "ann@example.com"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(
      missing.value,
      "invalid args `password` for command `login`: command login missing required key password");
  // The wrong password above left nobody signed in, so the rename is refused.
  EXPECT_EQ(Call("update_user_name", {{"name", "x"}}).value, "Not authenticated - please log in");
  EXPECT_EQ(Call("get_oauth_url", {{"provider", "gitlab"}}).value,
            "Authentication failed: Invalid OAuth provider: gitlab");
  Answer url = Call("get_oauth_url", {{"provider", "google"}});
  ASSERT_TRUE(url.ok);
  const std::string base =
      backend_.Url() + "/auth/v1/authorize?provider=google&redirect_to=talvex://auth/callback";
  // The 14 added characters are the length of "&client_state="; the value after it is not
  // compared.
  EXPECT_EQ(url.value.get<std::string>().substr(0, base.size() + 14), base + "&client_state=");
  // Asking for the URL is what opens the pending sign-in, and cancelling brings it back to kNone.
  EXPECT_EQ(state_.oauth_pending.Peek(), account::PendingSignIn::State::kPending);
  Answer cancelled = Call("cancel_oauth_sign_in");
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(state_.oauth_pending.Peek(), account::PendingSignIn::State::kNone);
}

TEST_F(AccountThroughDispatcher, SignupWithoutNameAndCodeExchange) {
  Answer signup =
      Call("signup", {{"email", "new@example.com"}, {"password", "pw"}, {"name", nullptr}});
  ASSERT_TRUE(signup.ok) << signup.value;
  // A null name is left out of the request body instead of being sent as null.
  EXPECT_EQ(backend_.RequestsTo("POST /functions/v1/auth-signup")[0].body,
            R"({"email":"new@example.com","password":"pw"})");
  Answer exchange = Call("handle_oauth_callback", {{"code", "unknown"}});
  EXPECT_FALSE(exchange.ok);
  EXPECT_EQ(
      exchange.value,
      R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid authorization code"})");
}

}  // namespace
}  // namespace talvex::commands
