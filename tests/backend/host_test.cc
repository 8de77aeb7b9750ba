// The program's account and sync commands through the test host, against a real talvex-backend
// on loopback: what a person's sign-up, dictations and settings leave in the server's store.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/recording_wav.h"
#include "backend/sqlite_storage.h"
#include "backend_process.h"
#include "host_process.h"
#include "provider_stand_in.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using talvex::testing::BackendProcess;
using talvex::testing::HostProcess;
using talvex::testing::ReturnLink;

constexpr const char* kAnon = "host-test-anon";
constexpr const char* kPassword = "correct horse battery";

// Gives each test its own server, data folder, client config and microphone recording. Tests drive
// the host by commands and then read the server's database directly, so a result does not rest on
// the host's answer alone.
class HostAgainstTalvexBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace(TALVEX_BACKEND, dir_ / "server", std::vector<std::string>{"--anon-key", kAnon});
    ASSERT_GT(server_->port(), 0) << server_->Output();
    // Written only after the server has started, because port 0 lets the system choose the port
    // and Url() is known only then.
    std::ofstream(dir_ / "config.json") << json{
        {"backendUrl", server_->Url()},
        {"anonKey", kAnon},
        {"accountUrl",
         "https://talvex.test/account"}}.dump();
    // The stand-in recogniser, one model and a second of tone for the microphone.
    fs::create_directories(dir_ / "data" / "whisper");
    fs::create_directories(dir_ / "data" / "models");
    fs::copy_file(FAKE_WHISPER_CLI, dir_ / "data" / "whisper" / "whisper-cli");
    // This text is what Dictate expects back from stop_recording and what the stored rows are
    // compared with, so change them together.
    std::ofstream(dir_ / "data" / "whisper" / "fake-whisper.json")
        << json{{"text", "stored on the server"}}.dump();
    std::ofstream(dir_ / "data" / "models" / "ggml-base.en.bin") << "model";
    std::vector<float> tone(16000);
    // A sine at half of full scale; 0.1 radian a sample over 16000 samples a second is about 255
    // Hz.
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
    ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  }
  void TearDown() override {
    // A test may have stopped the server itself; a second Stop finds no child and answers nothing.
    if (server_) server_->Stop();
  }
  HostProcess Start() {
    return HostProcess(
        TEST_HOST, dir_ / "data",
        {"--config", (dir_ / "config.json").string(), "--audio-wav", (dir_ / "mic.wav").string()});
  }
  // The server's store, opened beside the running server (WAL lets both work on it).
  std::unique_ptr<talvex::backend::Storage> Store() {
    auto storage = talvex::backend::OpenSqliteStorage(dir_ / "server" / "backend.db");
    EXPECT_TRUE(storage);
    return storage ? std::move(*storage) : nullptr;
  }
  // Looks the account up by the one address the tests use, in the lower-case form the server
  // keeps; empty while nobody has signed up.
  std::string UserId() {
    auto user = Store()->FindUserByEmail("ann@example.com");
    return user && *user ? (*user)->id : "";
  }
  // Waits (bounded) until the store holds `count` history rows for the account.
  std::size_t WaitForRows(std::size_t count) {
    // At most 500 rounds with 20 ms pauses, so about 10 s plus the queries. A timeout returns the
    // smaller count last seen, which the caller's assertion then reports.
    std::size_t rows = 0;
    for (int i = 0; i < 500 && rows < count; ++i) {
      rows = Store()->Transcriptions(UserId())->size();
      if (rows < count) std::this_thread::sleep_for(20ms);
    }
    return rows;
  }
  // The `recording`th dictation of `host` (1 for its first), of the microphone's whole second.
  void Dictate(HostProcess& host, int recording) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // its next line.
    ASSERT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
    ASSERT_TRUE(host.WaitForMicrophonePlayed(recording)) << "the WAV microphone plays its second";
    json stopped = host.Call("stop_recording");
    ASSERT_EQ(stopped["ok"], true) << stopped.dump();
    EXPECT_EQ(stopped["value"], "stored on the server");
  }

  // Declared before server_ and so destroyed after it: the folder object outlives the process that
  // works in it.
  const talvex::testing::TempDir dir_{"backend-host"};
  std::optional<BackendProcess> server_;
};

// Takes one account through sign-up, refused attempts, sign-in and a change of name, then compares
// the host's view with the stored records. The address is typed with blanks and capitals in places
// to show that every spelling reaches the same account.
TEST_F(HostAgainstTalvexBackend, SignUpSignInAndProfileName) {
  HostProcess host = Start();
  json created = host.Call(
      "signup", {{"email", " Ann@Example.com"}, {"password", kPassword}, {"name", "Ann"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["value"]["email"], "ann@example.com");
  EXPECT_EQ(host.Call("get_current_user")["value"]["name"], "Ann");

  json again = host.Call("signup", {{"email", "ann@example.com"}, {"password", kPassword}});
  EXPECT_EQ(again["error"], "Authentication failed: HTTP 400 Bad Request: User already registered");
  json short_password = host.Call("signup", {{"email", "bob@example.com"}, {"password", "abc"}});
  EXPECT_EQ(
      short_password["error"],
      "Authentication failed: HTTP 400 Bad Request: Password should be at least 6 characters");

  // Signed out first, so that the null user after the wrong password shows that the failed login
  // signed nobody in.
  ASSERT_EQ(host.Call("logout")["ok"], true);
  json wrong = host.Call("login", {{"email", "ann@example.com"}, {"password", "not it"}});
  EXPECT_EQ(wrong["error"],
            "Authentication failed: HTTP 400 Bad Request: Invalid login credentials");
  EXPECT_TRUE(host.Call("get_current_user")["value"].is_null());
  json signed_in = host.Call("login", {{"email", "ANN@example.com "}, {"password", kPassword}});
  ASSERT_EQ(signed_in["ok"], true) << signed_in.dump();
  EXPECT_EQ(signed_in["value"]["id"], created["value"]["id"]);

  EXPECT_TRUE(host.Call("update_user_name", {{"name", "Ann B"}})["value"].is_null());
  EXPECT_EQ(host.Call("get_current_user")["value"]["name"], "Ann B");
  // The name is held in the user record and answered by the profile query too; a rename must show
  // in both.
  auto store = Store();
  auto user = store->FindUserByEmail("ann@example.com");
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->name, "Ann B");
  EXPECT_EQ(*store->ProfileName((*user)->id), "Ann B");
  EXPECT_EQ((*user)->password_hash.rfind("$argon2id$", 0), 0u) << "only the hash is kept";
}

// Follows two dictations, a settings change and the daily totals into the store, then searches the
// server's log for secrets. The waits matter: pushes after a dictation or a save happen in the
// background, so the store is polled rather than read once.
TEST_F(HostAgainstTalvexBackend, DictationsSettingsAndTotalsArriveInTheStore) {
  HostProcess host = Start();
  EXPECT_EQ(host.Call("sync_now")["error"], "Not logged in \u2014 sync requires authentication");
  ASSERT_EQ(host.Call("signup", {{"email", "ann@example.com"}, {"password", kPassword}})["ok"],
            true);
  // A new account has no dictations to send, yet its settings are pushed all the same.
  EXPECT_EQ(host.Call("sync_now")["value"],
            "Pushed 0 transcriptions; Settings synced; Pushed 0 daily stat entries");

  // No sync_now comes between the dictation and the wait, so the row can only arrive by the host's
  // own push.
  Dictate(host, 1);
  ASSERT_EQ(WaitForRows(1), 1u) << "the push after a dictation";
  Dictate(host, 2);
  ASSERT_EQ(WaitForRows(2), 2u);
  // Both rows are in the store already and are sent again, which the row count further down relies
  // on; the two dictations share one daily entry.
  EXPECT_EQ(host.Call("sync_now")["value"],
            "Pushed 2 transcriptions; Settings synced; Pushed 1 daily stat entries");

  json record = host.Call("get_settings")["value"];
  // A provider key placed in the saved record must stay on this machine: it is looked for in the
  // stored settings and in the server's log below.
  record["groqApiKey"] = "gsk_never_sent";
  record["overlayDurationMs"] = 2500;
  ASSERT_EQ(host.Call("save_settings", {{"newSettings", record}})["ok"], true);
  std::optional<std::string> settings;
  // The earlier syncs already stored settings, so finding some is not enough; 2500 marks the
  // record saved just now.
  for (int i = 0; i < 500; ++i) {
    settings = *Store()->Settings(UserId());
    if (settings && settings->find("2500") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::parse(*settings)["overlayDurationMs"], 2500);
  // Checked on the record that holds 2500, the one saved together with the key; an older record
  // would pass without proving anything.
  EXPECT_EQ(settings->find("gsk_never_sent"), std::string::npos);

  auto store = Store();
  auto rows = *store->Transcriptions(UserId());
  ASSERT_EQ(rows.size(), 2u) << "pushed four times, stored once each";
  EXPECT_EQ(rows[0].client_id, 1);
  EXPECT_EQ(rows[1].client_id, 2);
  EXPECT_EQ(rows[0].text, "stored on the server");
  EXPECT_EQ(rows[0].recording_mode, "toggle");
  auto days = *store->DailyStats(UserId());
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].total_transcriptions, 2);
  host.Call("quit");

  // A clean stop, and nothing secret in what the server wrote.
  const std::string token = [&] {
    // The host quit without signing out, so its session file still holds the access token that the
    // log is searched for.
    std::ifstream in(dir_ / "data" / "session.json");
    return json::parse(in)["tokens"]["accessToken"].get<std::string>();
  }();
  // Stopped before the log is read, so that the text is complete; a server that had to be killed
  // answers no code and fails here too.
  ASSERT_EQ(server_->Stop(), 0);
  const std::string log = server_->Output();
  // Shows that requests are logged at all, without which the search for secrets would pass on an
  // empty log.
  EXPECT_NE(log.find("POST /functions/v1/sync-transcriptions 200"), std::string::npos) << log;
  for (const std::string& secret :
       {std::string(kPassword), std::string(kAnon), token, std::string("gsk_never_sent")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
  }
  EXPECT_EQ(log.find("LISTENING"), 0u) << "the first line";
}

// Plays the browser's part in an OAuth sign-in and hands the resulting links to the host. Links
// with another binding or none must be refused, the host's own link accepted once, and the same
// link refused when it comes back after signing out.
TEST_F(HostAgainstTalvexBackend, OAuthSignInThroughTheBrowserAndTheDeepLink) {
  // The server again, now with a provider: its public address is known before it starts.
  // A port that was free a moment ago, which another process may take meanwhile: such a start
  // fails at once, and the next attempt takes another port.
  talvex::testing::ProviderStandIn provider;
  // The first server must be gone before the next one opens the same data folder.
  server_->Stop();
  int port = 0;
  std::string url;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = talvex::testing::FreePort();
    url = "http://127.0.0.1:" + std::to_string(port);
    const fs::path oauth = dir_ / "oauth.json";
    std::ofstream(oauth) << json{{"publicUrl", url},
                                 {"providers",
                                  {{"github",
                                    {{"clientId", "client-id"},
                                     {"clientSecret", "client-secret"},
                                     {"authorizeUrl", provider.Url() + "/authorize"},
                                     {"tokenUrl", provider.Url() + "/token"},
                                     {"userUrl", provider.Url() + "/user"},
                                     {"emailsUrl", provider.Url() + "/emails"}}}}}}
                                .dump();
    fs::permissions(oauth, fs::perms::owner_read | fs::perms::owner_write);
    // BackendProcess already passes --listen with port 0, and this second --listen has to override
    // it; the comparison of ports below confirms that it did.
    server_.emplace(TALVEX_BACKEND, dir_ / "server",
                    std::vector<std::string>{"--anon-key", kAnon, "--listen",
                                             "127.0.0.1:" + std::to_string(port), "--oauth-config",
                                             oauth.string()});
    if (server_->port() == port) break;
    server_->Stop();
  }
  ASSERT_EQ(server_->port(), port) << server_->Output();
  // Replaces the address of the first server, and has to be done before the host starts with this
  // config.
  std::ofstream(dir_ / "config.json") << json{{"backendUrl", url}, {"anonKey", kAnon}}.dump();

  HostProcess host = Start();
  const std::string authorize = host.Call("get_oauth_url", {{"provider", "github"}})["value"];
  const std::string prefix =
      url + "/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback&client_state=";
  ASSERT_EQ(authorize.substr(0, prefix.size()), prefix);
  // What follows client_state= is the host's own value for this pending sign-in; the finished link
  // must carry it back.
  const std::string binding = authorize.substr(prefix.size());
  // A browser: the authorize page, the provider, the callback page; answers the talvex:// link.
  httplib::Client backend("127.0.0.1", port);
  httplib::Client provider_client("127.0.0.1",
                                  std::stoi(provider.Url().substr(provider.Url().rfind(':') + 1)));
  // The callback page asks the provider three times and writes the account before it answers,
  // which under a sanitizer on a busy machine can outlast the library's 5 s default.
  for (httplib::Client* client : {&backend, &provider_client}) {
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(60, 0);
    client->set_write_timeout(60, 0);
  }
  auto browse = [&](const std::string& address) -> std::string {
    // The client does not follow redirects by default, which lets each Location be read and
    // requested step by step; cutting off the origin leaves the path and query.
    auto to_provider = backend.Get(address.substr(url.size()).c_str());
    EXPECT_TRUE(to_provider && to_provider->status == 302)
        << (to_provider ? to_provider->body : "no answer");
    if (!to_provider || to_provider->status != 302) return {};
    auto back = provider_client.Get(
        to_provider->get_header_value("Location").substr(provider.Url().size()).c_str());
    if (!back) return {};
    // The browser carries the cookie the authorize page set back to the callback page.
    const std::string cookie = to_provider->get_header_value("Set-Cookie");
    // Only the name=value part goes back, as a browser would send it: "a=b; Path=/" becomes "a=b".
    auto to_program = backend.Get(back->get_header_value("Location").substr(url.size()).c_str(),
                                  {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    EXPECT_TRUE(to_program && to_program->status == 200)
        << (to_program ? to_program->body : "no answer");
    return to_program ? ReturnLink(to_program->body) : "";
  };
  auto refused = [&](const std::string& link) {
    // Both refusals log the same text, so only messages added after this count are searched;
    // otherwise the first refusal would satisfy the second call.
    const std::size_t before = host.LogMessages().size();
    host.Send({{"host", "deep_link"}, {"urls", {link}}});
    const std::string line = host.WaitForLine([&](const std::string&) {
      const auto messages = host.LogMessages();
      return messages.size() > before &&
             std::find(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end(),
                       "OAuth callback refused: it does not belong to the sign-in started here") !=
                 messages.end();
    });
    return !line.empty();
  };

  // Someone else's finished sign-in, opened here while this program's own one is pending: valid
  // tokens of a real account, but another program's binding, or none.
  const std::string other = browse(prefix + std::string(43, 'Q'));
  ASSERT_EQ(other.rfind("talvex://auth/callback#access_token=", 0), 0u) << other;
  EXPECT_NE(other.find("&client_state=" + std::string(43, 'Q')), std::string::npos)
      << "the server echoes it";
  EXPECT_TRUE(refused(other));
  const std::string unbound =
      browse(url + "/auth/v1/authorize?provider=github&redirect_to=talvex://auth/callback");
  ASSERT_EQ(unbound.find("client_state"), std::string::npos) << unbound;
  EXPECT_TRUE(refused(unbound));
  EXPECT_TRUE(host.Call("get_current_user")["value"].is_null()) << "still signed out";
  EXPECT_TRUE(host.Events("oauth_success").empty());

  // Uses the address fetched before the two refused links, so its success shows that a refusal
  // does not end the pending sign-in.
  const std::string link = browse(authorize);
  ASSERT_EQ(link.rfind("talvex://auth/callback#access_token=", 0), 0u);
  EXPECT_NE(link.find("&client_state=" + binding), std::string::npos) << link;

  host.Send({{"host", "deep_link"}, {"urls", {link}}});
  json success = host.WaitForEvent("oauth_success");
  EXPECT_EQ(success["email"], "ann@example.com");
  EXPECT_EQ(success["name"], "Ann Hub");
  EXPECT_EQ(host.Call("get_current_user")["value"]["email"], "ann@example.com");
  EXPECT_EQ(host.Call("sync_now")["value"],
            "Pushed 0 transcriptions; Settings synced; Pushed 0 daily stat entries");
  EXPECT_TRUE(*Store()->Settings(UserId())) << "the OAuth account's settings are stored";

  // The same link again, after signing out: refused as used.
  ASSERT_EQ(host.Call("logout")["ok"], true);
  host.Send({{"host", "deep_link"}, {"urls", {link}}});
  // Counts over the whole log: the earlier refusals have another wording, so exactly one such line
  // must come from this replay.
  EXPECT_FALSE(host.WaitForLine([&](const std::string&) {
                     const auto messages = host.LogMessages();
                     return std::count(messages.begin(), messages.end(),
                                       "OAuth callback refused: the sign-in link was already "
                                       "used") == 1;
                   })
                   .empty());
  EXPECT_TRUE(host.Call("get_current_user")["value"].is_null())
      << "a replayed link signs nobody in";
  // The one event is from the first use of the link; the replay must not add a second.
  EXPECT_EQ(host.Events("oauth_success").size(), 1u);
}

}  // namespace
