// The sync pushes and triggers against the loopback fake backend, on a real database in a
// temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "database/history.h"
#include "database/settings_store.h"
#include "fake_backend.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "sync/sync_client.h"
#include "sync/sync_triggers.h"

namespace talvex::sync {
namespace {

using namespace std::chrono_literals;
using talvex::testing::ScriptedAnswer;

constexpr const char* kToken = "secret-access-token";
constexpr const char* kRefresh = "secret-refresh-token";
constexpr const char* kNotLoggedIn = "Not logged in \u2014 sync requires authentication";

// Each test gets its own fake backend, temporary database and cipher, a config that points at the
// backend, and a session that starts signed out. A test fills the session with SignIn and the
// tables with AddRow and AddDay, runs a push through Client() or Sources(), then compares the
// result with what the backend recorded.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(backend_.Start(), 0);
    config_.backend_url = backend_.Url();
    config_.anon_key = "anon-key";
    // Limits this short let a test outlast them with a scripted stall and still end soon.
    config_.sync_limits = account::RequestLimits{2s, 2s, std::nullopt};
    cipher_ = std::make_unique<database::SecretBoxCipher>(dir_ / "secret.key");
    // The database is opened on its own and then moved into the guarded db_, which the helpers and
    // the code under test share.
    auto opened = database::Database::Open(dir_ / "talvex.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    *db_.Lock() = std::move(*opened);
    // The account's access token is the one that SignIn and Client() use, so pushes carry a token
    // the backend has an account for.
    testing::FakeAccount ann;
    ann.id = "u1";
    ann.email = "ann@example.com";
    ann.access_token = kToken;
    backend_.AddAccount(ann);
  }
  void TearDown() override { backend_.Stop(); }

  // Fills the session with tokens and, unless told otherwise, a user. The two can be set apart
  // because the sync depends on the tokens: the tests that pass false show that pushes go out
  // without a user.
  void SignIn(bool with_user = true) {
    auto session = session_.Lock();
    session->tokens = account::AuthTokens{kToken, kRefresh, 1900000000};
    if (with_user) session->user = account::User{"u1", "ann@example.com", std::nullopt};
  }
  // Inserts one dictation and returns its row id, which a push sends as clientId. Text, time and
  // window title vary; the rest is fixed. A failed insert is recorded as a test failure and gives
  // 0: an ASSERT would not compile here, as it can only return from a void function.
  std::int64_t AddRow(const std::string& text, const std::string& created_at,
                      std::optional<std::string> title = std::nullopt) {
    database::NewTranscription row;
    row.text = text;
    row.audio_duration_ms = 1500;
    row.processing_time_ms = 300;
    row.active_window_title = std::move(title);
    row.active_window_process = "code";
    row.recording_mode = "push_to_talk";
    row.model_used = "Base";
    row.created_at = created_at;
    auto id = database::InsertTranscription(*db_.Lock(), row);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  // Records the same dictation several times for one day: 40 words, 15000 ms of audio, 1000 ms of
  // processing. The calls add up in a single entry for that date, so the number of days, not of
  // calls, decides how many entries a push sends.
  void AddDay(const std::string& date, int dictations) {
    for (int i = 0; i < dictations; ++i) {
      ASSERT_TRUE(database::RecordDailyStatsFor(*db_.Lock(), date, 40, 15000, 1000).has_value());
    }
  }
  // Runs raw SQL on the guarded connection. The tests use it to drop a table, which makes a later
  // read fail while the earlier ones still work.
  void Exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_.Lock()->connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  SyncSources Sources() { return SyncSources{config_, session_, db_, *cipher_}; }
  // The client carries a token of its own instead of taking the session's, so a push can be tried
  // without signing in, or with a token that cannot be sent.
  SyncClient Client(std::string token = kToken) { return SyncClient{config_, std::move(token)}; }

  // Checks what every push must carry: the three headers in order, the token only in
  // Authorization, never in the address or the body.
  void ExpectSyncRequest(const testing::RecordedRequest& request) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("apikey"), "anon-key");
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    for (const auto& [name, value] : request.headers) {
      if (name != "Authorization") {
        EXPECT_EQ(value.find(kToken), std::string::npos) << name;
      }
    }
    EXPECT_EQ(request.target, request.path) << "no query";
    EXPECT_EQ(request.body.find(kToken), std::string::npos);
    // The refresh token has no part in a push, so the body must be free of it as well.
    EXPECT_EQ(request.body.find(kRefresh), std::string::npos);
  }

  testing::FakeBackend backend_;
  account::BackendConfig config_;
  talvex::testing::TempDir temp_{"talvex-sync"};
  // Members are initialised in the order they are declared, so temp_ must stay above dir_, which
  // takes its path.
  std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<database::SecretBoxCipher> cipher_;
  account::SessionLock session_;
  Guarded<database::Database> db_;
};

// The whole text is compared, so a key out of order, an extra key or the API key would fail the
// test. Three of the sent values are set here, such as 4500 where the default is 3000; the other
// five show their defaults.
TEST_F(SyncTest, SettingsBodyLeavesTheApiKeyOutAndSortsTheKeys) {
  settings::Settings record;
  record.groq_api_key = "gsk_secret";
  record.overlay_duration_ms = 4500;
  record.auto_start = true;
  record.llm_provider = settings::LLMProvider::kGroq;
  EXPECT_EQ(DumpJson(SettingsBody(record)),
            R"({"autoStart":true,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
            R"("llmCleanupEnabled":false,"llmProvider":"groq","overlayDurationMs":4500,)"
            R"("overlayPosition":"bottom-center","whisperModel":"auto"})");
}

// A row keeps a fixed key order that is not alphabetical, from text to clientId. Unset optional
// fields go as null instead of being left out, and a negative duration passes unchanged. The
// quotes and the line break are escaped, while the two UTF-8 bytes C3 A9 stay as they are.
TEST_F(SyncTest, RecordsAsSent) {
  database::Transcription row;
  row.id = 42;
  row.text = "say \"hi\"\n\xC3\xA9";
  row.audio_duration_ms = -1;
  row.processing_time_ms = 7;
  row.created_at = "2025-01-31 14:05:09";
  row.active_window_process = "code";
  row.recording_mode = "toggle";
  row.model_used = "Tiny";
  row.llm_cleanup_used = true;
  EXPECT_EQ(DumpJson(ToSyncJson(row)),
            "{\"text\":\"say \\\"hi\\\"\\n\xC3\xA9\",\"audioDurationMs\":-1,\"processingTimeMs\":7,"
            "\"createdAt\":\"2025-01-31 "
            "14:05:09\",\"activeWindowTitle\":null,\"activeWindowProcess\":\"code\","
            "\"recordingMode\":\"toggle\",\"modelUsed\":\"Tiny\",\"llmCleanupUsed\":true,"
            "\"llmProvider\":null,"
            "\"clientId\":42}");
  // All five values differ, so two fields that were swapped on the way to JSON would show.
  database::DailyStats day{"2025-01-31", 3, 120, 45000, 3000};
  EXPECT_EQ(DumpJson(ToSyncJson(day)),
            R"({"date":"2025-01-31","totalTranscriptions":3,"totalWords":120,)"
            R"("totalAudioDurationMs":45000,"totalProcessingTimeMs":3000})");
}

// The list pushes count an empty list as success and make no request. Settings have no such empty
// state: a default record is still sent, so exactly one request is recorded.
TEST_F(SyncTest, EmptyListsSendNothingButTheSettingsAlwaysGo) {
  EXPECT_TRUE(PushTranscriptions(Client(), {}).has_value());
  EXPECT_TRUE(PushDailyStats(Client(), {}).has_value());
  EXPECT_TRUE(backend_.Requests().empty());
  ASSERT_TRUE(PushSettings(Client(), {}).has_value());
  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/functions/v1/sync-settings");
  ExpectSyncRequest(requests[0]);
  // apikey, Authorization, Content-Type, in that order among the headers we set.
  std::vector<std::string> ours;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "apikey" || name == "Authorization" || name == "Content-Type") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"apikey", "Authorization", "Content-Type"}));
  // SyncHeaders names only two headers. Content-Type joins them on the way out, so its place can
  // only be checked on the recorded request, as above.
  EXPECT_EQ(
      SyncHeaders(Client()),
      (http::Headers{{"apikey", "anon-key"}, {"Authorization", std::string("Bearer ") + kToken}}));
}

// Each case scripts one answer and makes one push. The status alone decides: 200 with a body that
// is not JSON and 204 with none succeed, while 302 fails instead of being followed. On failure the
// body follows the push's own prefix unchanged, even when it is HTML or, as with the 500, empty.
TEST_F(SyncTest, AnswersOfTheBackend) {
  struct Case {
    const char* route;
    ScriptedAnswer answer;
    const char* expected;  // null: success
  };
  const Case cases[] = {
      {"POST /functions/v1/sync-settings", {500, "", "application/json"}, "Push settings failed: "},
      {"POST /functions/v1/sync-transcriptions",
       {401, "B", "text/plain"},
       "Push transcriptions failed: B"},
      {"POST /functions/v1/sync-daily-stats",
       {502, "<html><body>Bad gateway</body></html>", "text/html"},
       "Push daily stats failed: <html><body>Bad gateway</body></html>"},
      {"POST /functions/v1/sync-settings",
       {302, "elsewhere", "text/plain"},
       "Push settings failed: elsewhere"},
      {"POST /functions/v1/sync-daily-stats", {200, "<html>not json</html>", "text/html"}, nullptr},
      {"POST /functions/v1/sync-transcriptions", {204, "", "text/plain"}, nullptr},
  };
  // One default element is enough to cause a request. With an empty list the push would succeed
  // without one, and the scripted answer would stay unused.
  const std::vector<database::Transcription> rows(1);
  const std::vector<database::DailyStats> days(1);
  for (const auto& c : cases) {
    backend_.ScriptOnce(c.route, c.answer);
    const std::string route = c.route;
    // The end of the route picks the push: "sync-daily-stats" matches neither suffix and falls
    // through to the last branch.
    Result<void> pushed = route.ends_with("settings")         ? PushSettings(Client(), {})
                          : route.ends_with("transcriptions") ? PushTranscriptions(Client(), rows)
                                                              : PushDailyStats(Client(), days);
    if (c.expected == nullptr) {
      EXPECT_TRUE(pushed.has_value()) << c.route << " " << c.answer.status;
    } else {
      ASSERT_FALSE(pushed.has_value()) << c.route << " " << c.answer.status;
      EXPECT_EQ(pushed.error().message, c.expected);
    }
  }
  EXPECT_EQ(backend_.Requests().size(), std::size(cases))
      << "one request each, no retry, no redirect";
}

TEST_F(SyncTest, TransportFailuresAreNetworkErrors) {
  // A stall longer than the stall bound, a dropped answer, a token a header cannot carry, and a
  // backend that is gone.
  backend_.ScriptOnce("POST /functions/v1/sync-settings",
                      ScriptedAnswer{200, "{}", "application/json", 20000});
  ScriptedAnswer dropped;
  dropped.drop = true;
  backend_.ScriptOnce("POST /functions/v1/sync-daily-stats", dropped);
  std::vector<Result<void>> outcomes;
  outcomes.push_back(PushSettings(Client(), {}));
  outcomes.push_back(PushDailyStats(Client(), std::vector<database::DailyStats>(1)));
  outcomes.push_back(PushSettings(Client("tok\nen"), {}));
  // The backend may stop only now, because the two scripted answers above need it running. The
  // last push then finds nobody listening.
  backend_.Stop();
  outcomes.push_back(PushSettings(Client(), {}));
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().message.starts_with("Network error: ")) << outcome.error().message;
    // Some cause must follow the prefix; the prefix alone would not be enough.
    EXPECT_GT(outcome.error().message.size(), std::string("Network error: ").size());
    // The message must not quote the token. "tok" occurs both in the token with the line break and
    // in kToken, so one search covers all four outcomes.
    EXPECT_EQ(outcome.error().message.find("tok"), std::string::npos);
  }
}

// Rows and days are added oldest first, so the newest-first order of the sent lists cannot come
// from the order of insertion.
TEST_F(SyncTest, SyncNowPushesEverythingAsTheBackendReceivesIt) {
  SignIn();
  AddRow("older", "2025-01-30 09:00:00", "Editor");
  const std::int64_t newest = AddRow("newer", "2025-01-31 14:05:09");
  AddDay("2025-01-30", 1);
  AddDay("2025-01-31", 2);
  settings::Settings stored;
  stored.groq_api_key = "gsk_secret";
  stored.whisper_model = settings::WhisperModel::kSmall;
  // The stored record holds an API key, and the exact settings body compared below shows that it
  // stays behind even when it comes from the database.
  ASSERT_TRUE(database::StoreSettings(*db_.Lock(), stored, *cipher_).has_value());

  auto answer = SyncNow(Sources());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The last count is of days: three dictations on two dates give 2 entries.
  EXPECT_EQ(*answer, "Pushed 2 transcriptions; Settings synced; Pushed 2 daily stat entries");

  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/functions/v1/sync-transcriptions");
  EXPECT_EQ(requests[1].path, "/functions/v1/sync-settings");
  EXPECT_EQ(requests[2].path, "/functions/v1/sync-daily-stats");
  for (const auto& request : requests) ExpectSyncRequest(request);
  auto rows = requests[0].JsonBody();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["text"], "newer") << "newest first";
  EXPECT_EQ(rows[0]["clientId"], newest);
  EXPECT_EQ(rows[0]["createdAt"], "2025-01-31 14:05:09");
  EXPECT_TRUE(rows[0]["activeWindowTitle"].is_null());
  EXPECT_EQ(rows[1]["activeWindowTitle"], "Editor");
  EXPECT_EQ(requests[1].body,
            R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
            R"("llmCleanupEnabled":false,"llmProvider":"none","overlayDurationMs":3000,)"
            R"("overlayPosition":"bottom-center","whisperModel":"small"})");
  // The two dictations of the 31st are summed before they are sent: 2 x 40 = 80 words, 2 x 15000 =
  // 30000 ms of audio and 2 x 1000 = 2000 ms of processing.
  EXPECT_EQ(
      requests[2].body,
      R"([{"date":"2025-01-31","totalTranscriptions":2,"totalWords":80,"totalAudioDurationMs":30000,"totalProcessingTimeMs":2000},)"
      R"({"date":"2025-01-30","totalTranscriptions":1,"totalWords":40,"totalAudioDurationMs":15000,"totalProcessingTimeMs":1000}])");
}

// An empty history is reported as 0 pushed, not as a failure or a skipped part, although the lists
// cause no request.
TEST_F(SyncTest, SyncNowWithTokensButNoUserAndAnEmptyHistorySendsOnlyTheSettings) {
  SignIn(/*with_user=*/false);
  auto answer = SyncNow(Sources());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, "Pushed 0 transcriptions; Settings synced; Pushed 0 daily stat entries");
  ASSERT_EQ(backend_.Requests().size(), 1u);
  EXPECT_EQ(backend_.Requests()[0].path, "/functions/v1/sync-settings");
}

// A failed push becomes part of the answer's text, not an error of SyncNow, so the result holds a
// value even when all three fail. The empty body of the 500 leaves nothing between "Push settings
// failed: " and the separator "; ".
TEST_F(SyncTest, SyncNowReportsEachFailedPushAndGoesOn) {
  SignIn();
  AddRow("a", "2025-01-30 09:00:00");
  AddDay("2025-01-30", 1);
  backend_.ScriptOnce("POST /functions/v1/sync-transcriptions", {400, "bad rows", "text/plain"});
  backend_.ScriptOnce("POST /functions/v1/sync-settings", {500, "", "text/plain"});
  backend_.ScriptOnce("POST /functions/v1/sync-daily-stats", {401, "expired", "text/plain"});
  auto answer = SyncNow(Sources());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer,
            "Transcription sync failed: Push transcriptions failed: bad rows; "
            "Settings sync failed: Push settings failed: ; "
            "Daily stats sync failed: Push daily stats failed: expired");

  // With the backend gone the same rule holds for transport failures: each part still gets its own
  // entry, in the same order.
  backend_.Stop();
  auto offline = SyncNow(Sources());
  ASSERT_TRUE(offline.has_value()) << offline.error().message;
  EXPECT_TRUE(offline->starts_with("Transcription sync failed: Network error: ")) << *offline;
  EXPECT_NE(offline->find("; Settings sync failed: Network error: "), std::string::npos)
      << *offline;
  EXPECT_NE(offline->find("; Daily stats sync failed: Network error: "), std::string::npos)
      << *offline;
}

// Both refusals are errors, not summaries, and both come before anything is sent: the single check
// at the end covers the two calls.
TEST_F(SyncTest, SyncNowRefusals) {
  // A user without tokens is not signed in for the sync.
  session_.Lock()->user = account::User{"u1", "ann@example.com", std::nullopt};
  auto refused = SyncNow(Sources());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kNotLoggedIn);

  // Signing in first rules out missing tokens as the reason, so the second refusal can only come
  // from the poisoned lock.
  SignIn();
  db_.PoisonForTesting();
  auto poisoned = SyncNow(Sources());
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
  EXPECT_TRUE(backend_.Requests().empty());
}

// A failed read, unlike a failed push, ends SyncNow with an error and no summary. The totals are
// read only after the first two pushes, so those have reached the backend by then.
TEST_F(SyncTest, SyncNowStopsAtAFailedReadAfterTheHistoryWasSent) {
  SignIn();
  AddRow("a", "2025-01-30 09:00:00");
  Exec("DROP TABLE daily_stats");
  auto failed = SyncNow(Sources());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("daily_stats"), std::string::npos)
      << failed.error().message;
  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u) << "history and settings went before the failed read";
  EXPECT_EQ(requests[0].path, "/functions/v1/sync-transcriptions");
  EXPECT_EQ(requests[1].path, "/functions/v1/sync-settings");
}

// SyncNow goes back to the database between pushes: when the lock is poisoned while the first push
// is under way, the run ends with an error before the settings are sent.
TEST_F(SyncTest, SyncNowWithTheLockPoisonedDuringTheHistoryPush) {
  SignIn();
  AddRow("a", "2025-01-30 09:00:00");
  backend_.ScriptOnce("POST /functions/v1/sync-transcriptions",
                      ScriptedAnswer{200, "{}", "application/json", 800});
  // The sync runs on a second thread because this one has to poison the lock while the answer is
  // held back. Once the request has arrived, the history has been read; poisoning any earlier
  // could hit that first read and test the plain refusal instead.
  auto run = std::async(std::launch::async, [this] { return SyncNow(Sources()); });
  ASSERT_TRUE(backend_.WaitForRequests(1, 20s)) << "the history push never reached the backend";
  db_.PoisonForTesting();
  // The run must be over before the requests are counted, or a later one could be missed.
  auto answer = run.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "poisoned lock: another task failed inside");
  ASSERT_EQ(backend_.Requests().size(), 1u);
  EXPECT_EQ(backend_.Requests()[0].path, "/functions/v1/sync-transcriptions");
}

// The automatic sync sends the history and the totals but no settings, and tokens without a user
// are enough for it. A failed history push does not hold back the totals, and both failures come
// out as console warnings.
TEST_F(SyncTest, AutoSyncPushesTheTotalsAfterAFailedHistoryPush) {
  SignIn(/*with_user=*/false);
  AddRow("a", "2025-01-30 09:00:00");
  AddDay("2025-01-30", 1);
  backend_.ScriptOnce("POST /functions/v1/sync-transcriptions", {400, "B", "text/plain"});
  backend_.ScriptOnce("POST /functions/v1/sync-daily-stats", {500, "down", "text/plain"});
  talvex::testing::ConsoleCapture console(log::kMain);
  AutoSyncTask(Sources());
  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/functions/v1/sync-transcriptions");
  EXPECT_EQ(requests[1].path, "/functions/v1/sync-daily-stats");
  for (const auto& request : requests) ExpectSyncRequest(request);
  EXPECT_EQ(requests[1].JsonBody()[0]["totalTranscriptions"], 1);
  EXPECT_TRUE(
      console.Has("warning Auto-sync transcriptions failed: Push transcriptions failed: B"));
  EXPECT_TRUE(console.Has("warning Auto-sync daily stats failed: Push daily stats failed: down"));
}

// Three quiet endings share one backend, so the count runs on: 0 requests without tokens, 1 when
// the totals cannot be read, and still 1 after the poisoning. The poisoning comes last because the
// steps before it need a working database.
TEST_F(SyncTest, AutoSyncEndsSilentlyWithoutTokensOrAtAPoisonedLockOrAFailedRead) {
  AddRow("a", "2025-01-30 09:00:00");
  AddDay("2025-01-30", 1);
  talvex::testing::ConsoleCapture console(log::kMain);
  session_.Lock()->user = account::User{"u1", "ann@example.com", std::nullopt};
  AutoSyncTask(Sources());
  EXPECT_TRUE(backend_.Requests().empty());

  SignIn();
  Exec("DROP TABLE daily_stats");
  AutoSyncTask(Sources());
  ASSERT_EQ(backend_.Requests().size(), 1u) << "the history goes, the totals cannot be read";

  db_.PoisonForTesting();
  AutoSyncTask(Sources());
  EXPECT_EQ(backend_.Requests().size(), 1u);
  // One check covers all three runs: a failed push is warned about, but missing tokens, a failed
  // read and a poisoned lock leave no line.
  EXPECT_TRUE(console.lines().empty());
}

// Nothing is stored in the database and nobody is signed in, so the request can only carry the
// token and settings passed as arguments.
TEST_F(SyncTest, SettingsTaskPushesTheValuesItWasGiven) {
  settings::Settings saved;
  saved.whisper_model = settings::WhisperModel::kSmall;
  saved.groq_api_key = "gsk_secret";
  SettingsSyncTask(config_, kToken, saved);
  auto requests = backend_.RequestsTo("POST /functions/v1/sync-settings");
  ASSERT_EQ(requests.size(), 1u);
  ExpectSyncRequest(requests[0]);
  EXPECT_EQ(requests[0].JsonBody()["whisperModel"], "small");
  EXPECT_EQ(requests[0].body.find("groqApiKey"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("gsk_secret"), std::string::npos);

  talvex::testing::ConsoleCapture console(log::kMain);
  backend_.ScriptOnce("POST /functions/v1/sync-settings", {401, "expired", "text/plain"});
  SettingsSyncTask(config_, kToken, saved);
  EXPECT_TRUE(console.Has("warning Settings cloud sync failed: Push settings failed: expired"));
}

// The tokens decide, not the user: a user without tokens starts no push, and tokens without a user
// are enough for one.
TEST_F(SyncTest, StartSettingsSyncNeedsTokens) {
  TaskPool pool;
  session_.Lock()->user = account::User{"u1", "ann@example.com", std::nullopt};
  StartSettingsSync(config_, session_, pool, {});
  // The push runs on the pool, so the test must wait for it to go idle. Without this, a count of 0
  // might only mean that the task had not run yet.
  pool.WaitIdle();
  EXPECT_TRUE(backend_.Requests().empty());

  SignIn(/*with_user=*/false);
  StartSettingsSync(config_, session_, pool, {});
  pool.WaitIdle();
  EXPECT_EQ(backend_.RequestsTo("POST /functions/v1/sync-settings").size(), 1u);
}

}  // namespace
}  // namespace talvex::sync
