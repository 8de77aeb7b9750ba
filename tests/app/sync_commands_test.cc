// The cloud sync as the program runs it: sync_now through the dispatcher, the push after
// save_settings, and the push after a dictation with the fake recogniser, wired by the setup
// step, against the loopback fake backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/sync_setup.h"
#include "base/paths.h"
#include "database/history.h"
#include "dispatcher_fixture.h"
#include "fake_backend.h"
#include "support/fake_devices.h"
#include "support/recording_event_sink.h"
#include "whisper/catalogue.h"

namespace talvex::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Answer;

// Runs commands through the dispatcher with fake sound devices and a fake window, and reads the
// outcome from the requests the fake backend recorded. Syncs started by a command run on pool_, so
// tests wait for the pool to go idle before they count requests.
class SyncThroughDispatcher : public testing::DispatcherFixture {
 protected:
  SyncThroughDispatcher()
      : DispatcherFixture(BuildCommandRegistry(), "sync-commands", "talvex-app-sync") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DispatcherFixture::SetUp());
    ASSERT_GT(backend_.Start(), 0);
    ASSERT_NO_FATAL_FAILURE(OpenStore(dir_ / "secret.key"));
    // The backend has to be started before this, since its address is read here.
    state_.backend.backend_url = backend_.Url();
    state_.backend.anon_key = "anon";
    state_.backend.sync_limits = account::RequestLimits{2s, 2s, std::nullopt};
    state_.session.Lock()->path = dir_ / "session.json";
    handle_.devices = &fakes_.devices;
    fakes_.window.SetWindow(window::ActiveWindowInfo{"Editor", "editor"});
    // This connects saving settings and finishing a dictation to their pushes, using the state and
    // handle prepared above.
    app::WireSyncTriggers(state_, handle_);
    testing::FakeAccount ann;
    ann.id = "u1";
    ann.email = "ann@example.com";
    ann.password = "pw";
    ann.access_token = "ann-token";
    ann.refresh_token = "ann-refresh";
    backend_.AddAccount(ann);
  }
  void TearDown() override {
    // A sync may still be talking to the backend, so the pool is drained before the backend stops
    // and the base fixture is torn down.
    pool_.WaitIdle();
    backend_.Stop();
    DispatcherFixture::TearDown();
  }

  void SignIn() {
    Answer login = Call("login", {{"email", "ann@example.com"}, {"password", "pw"}});
    ASSERT_TRUE(login.ok) << login.value;
    // Drops the login's own request, so tests count only what is sent after signing in.
    backend_.ClearRequests();
  }

  // The recogniser stand-in answering `text`, and one model file.
  void InstallRecogniser(const std::string& text) {
    fs::create_directories(dir_ / "whisper");
    // Overwriting lets a test call this again to change the recognised text; without it the second
    // copy would throw.
    fs::copy_file(FAKE_WHISPER_CLI, dir_ / "whisper" / "whisper-cli",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir_ / "whisper" / "fake-whisper.json") << Json{{"text", text}}.dump();
    fs::create_directories(dir_ / "models");
    std::ofstream(dir_ / "models" /
                  std::string(whisper::Entry(whisper::WhisperModel::kBase).file_name))
        << "model";
  }

  // One dictation of a second of sound through start_recording and stop_recording.
  Answer Dictate() {
    Answer started = Call("start_recording", {{"mode", "push_to_talk"}});
    EXPECT_TRUE(started.ok) << started.value;
    // Sound is delivered only once the recording stream is running.
    EXPECT_TRUE(fakes_.audio->WaitForStreamStarted(5s));
    // Ten blocks of 4800 samples make 48000, one second at 48 kHz.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(fakes_.audio->Deliver(std::vector<float>(4800, 0.3f)));
    return Call("stop_recording");
  }

  // Only the API key and the model vary, so a test can tell two saved records apart and check that
  // the key stays out of the push.
  Json SettingsRecord(std::string api_key, std::string model) {
    return Json{{"hotkeyPushToTalk", "Ctrl+Space"},
                {"hotkeyToggle", "Ctrl+Alt+Space"},
                {"whisperModel", model},
                {"llmCleanupEnabled", true},
                {"llmProvider", "groq"},
                {"groqApiKey", api_key},
                {"overlayPosition", "top-left"},
                {"overlayDurationMs", 1500},
                {"autoStart", false}};
  }

  testing::FakeBackend backend_;
  testing::FakeDevices fakes_;
};

TEST_F(SyncThroughDispatcher, SyncNowAnswersItsLines) {
  Answer signed_out = Call("sync_now");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.value, "Not logged in \u2014 sync requires authentication");
  EXPECT_TRUE(backend_.Requests().empty());

  SignIn();
  Answer synced = Call("sync_now");
  ASSERT_TRUE(synced.ok) << synced.value;
  EXPECT_EQ(synced.value, "Pushed 0 transcriptions; Settings synced; Pushed 0 daily stat entries");
  // With an empty history only the settings are sent. The transcription and daily stat parts
  // report 0 without a request of their own.
  ASSERT_EQ(backend_.Requests().size(), 1u);
  EXPECT_EQ(backend_.Requests()[0].Header("Authorization"), "Bearer ann-token");
}

TEST_F(SyncThroughDispatcher, SaveSettingsPushesTheSavedRecordOnlyWhileSignedIn) {
  ASSERT_TRUE(Call("save_settings", {{"newSettings", SettingsRecord("gsk_one", "tiny")}}).ok);
  // The signed-out push has to finish before the sign-in, or it could find the session and be sent
  // after all.
  pool_.WaitIdle();
  EXPECT_TRUE(backend_.Requests().empty()) << "signed out: nothing is sent";

  SignIn();
  Answer saved = Call("save_settings", {{"newSettings", SettingsRecord("gsk_two", "medium")}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(saved.value.is_null());
  pool_.WaitIdle();
  auto pushes = backend_.RequestsTo("POST /functions/v1/sync-settings");
  ASSERT_EQ(pushes.size(), 1u);
  // The body holds the second save's model, "medium", and leaves out groqApiKey, so the key does
  // not go to the backend with the other settings.
  EXPECT_EQ(pushes[0].body,
            R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
            R"("llmCleanupEnabled":true,"llmProvider":"groq","overlayDurationMs":1500,)"
            R"("overlayPosition":"top-left","whisperModel":"medium"})");
  EXPECT_EQ(pushes[0].Header("apikey"), "anon");
  EXPECT_EQ(pushes[0].Header("Authorization"), "Bearer ann-token");
  EXPECT_EQ(pushes[0].Header("Content-Type"), "application/json");
}

TEST_F(SyncThroughDispatcher, ADictationWhileSignedInPushesTheHistoryAndTotals) {
  InstallRecogniser("hello sync world");
  Answer first = Dictate();
  // This dictation is stored locally although nothing is sent, which is why it turns up in the
  // push after the sign-in.
  ASSERT_TRUE(first.ok) << first.value;
  pool_.WaitIdle();
  EXPECT_TRUE(backend_.Requests().empty()) << "signed out: the auto-sync sends nothing";

  SignIn();
  Answer second = Dictate();
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_EQ(second.value, "hello sync world");
  pool_.WaitIdle();
  auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/functions/v1/sync-transcriptions");
  EXPECT_EQ(requests[1].path, "/functions/v1/sync-daily-stats");
  auto rows = requests[0].JsonBody();
  ASSERT_EQ(rows.size(), 2u) << "the whole history, the dictation from before the sign-in included";
  EXPECT_EQ(rows[0]["text"], "hello sync world");
  EXPECT_EQ(rows[0]["recordingMode"], "push_to_talk");
  EXPECT_EQ(rows[0]["activeWindowTitle"], "Editor");
  EXPECT_EQ(rows[0]["modelUsed"], "Base");
  // The newest row comes first: the dictation made after the sign-in has the larger clientId.
  EXPECT_GT(rows[0]["clientId"].get<std::int64_t>(), rows[1]["clientId"].get<std::int64_t>());
  auto days = requests[1].JsonBody();
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["date"], database::LocalDateToday());
  EXPECT_EQ(days[0]["totalTranscriptions"], 2);
  // Two dictations of "hello sync world" at three words each make 6, so the totals also include
  // the one made while signed out.
  EXPECT_EQ(days[0]["totalWords"], 6);
  for (const auto& request : requests)
    EXPECT_EQ(request.Header("Authorization"), "Bearer ann-token");
}

TEST_F(SyncThroughDispatcher, AResultThatIsNotStoredStillStartsTheAutoSync) {
  InstallRecogniser("kept before the sign-in");
  ASSERT_TRUE(Dictate().ok);
  // The signed-out auto-sync of that dictation ends before the sign-in: one still waiting for
  // the session while the sign-in holds it would push once more after it.
  pool_.WaitIdle();
  SignIn();
  // This text is treated as silence: the command succeeds with "No speech detected" and no row is
  // stored. The sync still starts and carries just the one earlier row.
  InstallRecogniser("[BLANK_AUDIO]");
  Answer answer = Dictate();
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "No speech detected");
  pool_.WaitIdle();
  auto pushed = backend_.RequestsTo("POST /functions/v1/sync-transcriptions");
  ASSERT_EQ(pushed.size(), 1u);
  ASSERT_EQ(pushed[0].JsonBody().size(), 1u);
  EXPECT_EQ(pushed[0].JsonBody()[0]["text"], "kept before the sign-in");
  EXPECT_EQ(backend_.RequestsTo("POST /functions/v1/sync-daily-stats").size(), 1u);
}

TEST_F(SyncThroughDispatcher, EveryDictationStartsItsOwnRunWithTheWholeHistory) {
  InstallRecogniser("one more");
  SignIn();
  // The dictations follow each other without waiting for the pool, so earlier syncs may still be
  // running when the next row is stored.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Dictate().ok);
  pool_.WaitIdle();
  auto pushes = backend_.RequestsTo("POST /functions/v1/sync-transcriptions");
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(backend_.RequestsTo("POST /functions/v1/sync-daily-stats").size(), 3u);
  // Each run reads the rows when it runs, so a run may already see a later dictation.
  std::size_t largest = 0;
  for (const auto& push : pushes) {
    EXPECT_GE(push.JsonBody().size(), 1u);
    largest = std::max(largest, push.JsonBody().size());
  }
  // The sync started by the third dictation finds all three rows, so at least one push must hold
  // 3, whatever the others saw.
  EXPECT_EQ(largest, 3u);
}

}  // namespace
}  // namespace talvex::commands
