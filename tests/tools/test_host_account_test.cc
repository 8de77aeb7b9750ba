// The account commands and the OAuth deep link through the test host's JSON lines, with
// --config pointing the program at a loopback fake backend in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_backend_fixture.h"
#include "host_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using talvex::testing::HostProcess;

// Drives the account commands in a separate host process while a fake backend in the test process
// answers its HTTP requests. The inherited SetUp starts that backend and writes its address to
// config.json, so a host can be launched only from a test body, after SetUp. Results are checked
// from both ends: the host's answers and events, and the requests the backend recorded.
class TestHostAccount : public talvex::testing::HostAgainstBackend {
 protected:
  TestHostAccount()
      : HostAgainstBackend("test-host-account", {{"accountUrl", "https://talvex.test/account"}}) {
    // Set in the constructor because SetUp hands ann_ to the backend before a test body runs.
    ann_.name = "Ann";
  }
};

TEST_F(TestHostAccount, OAuthDeepLinkSignsInAndSurvivesARestart) {
  {
    HostProcess host(TEST_HOST, dir_ / "data", {"--config", (dir_ / "config.json").string()});
    EXPECT_TRUE(host.Call("get_current_user")["value"].is_null());
    // Before any sign-in was started, a callback changes nothing.
    host.Send(
        {{"host", "deep_link"},
         {"urls", {"talvex://auth/callback#access_token=ann-token&refresh_token=r&expires_at=5"}}});
    EXPECT_TRUE(host.Call("get_current_user")["value"].is_null());

    const std::string url = host.Call("get_oauth_url", {{"provider", "github"}})["value"];
    const std::string base =
        backend_.Url() + "/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback";
    // "&client_state=" is 14 characters long, so the value of the binding starts at base.size() +
    // 14.
    ASSERT_EQ(url.substr(0, base.size() + 14), base + "&client_state=");
    // The server hands the binding back with the tokens.
    host.Send({{"host", "deep_link"},
               {"urls",
                {"talvex://auth/"
                 "callback#access_token=ann-token&refresh_token=r&expires_at=5&client_state=" +
                 url.substr(base.size() + 14)}}});
    // Accepting the tokens includes a user lookup over HTTP, so the test waits for the event
    // before it asks for the user.
    json success = host.WaitForEvent("oauth_success");
    EXPECT_EQ(success, json::parse(R"({"id":"u1","email":"ann@example.com","name":"Ann"})"));
    EXPECT_EQ(host.Call("get_current_user")["value"]["email"], "ann@example.com");
    EXPECT_EQ(host.Call("get_account_url")["value"], "https://talvex.test/account");
    host.Call("quit");
  }
  auto lookups = backend_.RequestsTo("GET /auth/v1/user");
  // Exactly one lookup for both callbacks: the one without a started sign-in was dropped before
  // its token reached the backend.
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Header("apikey"), "test-anon");
  {
    // The same data folder is what carries the session into this second process.
    HostProcess again(TEST_HOST, dir_ / "data", {"--config", (dir_ / "config.json").string()});
    EXPECT_EQ(again.Call("get_current_user")["value"]["id"], "u1")
        << "the stored session is loaded at start";
    EXPECT_EQ(again.Call("logout")["ok"], true);
    EXPECT_TRUE(again.Call("get_current_user")["value"].is_null());
  }
}

TEST_F(TestHostAccount, PasswordSignInErrorText) {
  HostProcess host(TEST_HOST, dir_ / "data", {"--config", (dir_ / "config.json").string()});
  json wrong = host.Call("login", {{"email", "ann@example.com"}, {"password", "bad"}});
  EXPECT_EQ(wrong["ok"], false);
  // The backend's response body appears unchanged behind the status, so this text also depends on
  // the fake's wording.
  EXPECT_EQ(
      wrong["error"],
      R"(Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"})");
  EXPECT_EQ(host.Call("login", {{"email", "ann@example.com"}, {"password", "pw"}})["value"]["name"],
            "Ann");
}

}  // namespace
