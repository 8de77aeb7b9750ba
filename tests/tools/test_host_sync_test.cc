// The cloud sync through the test host's JSON lines: sync_now, the push after a settings save
// and the push after a dictation (the WAV microphone and the stand-in recogniser), against a
// loopback fake backend in this process that --config points the program at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_wav.h"
#include "host_backend_fixture.h"
#include "support/host_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using talvex::testing::HostProcess;

class SyncThroughHostTest : public talvex::testing::HostAgainstBackend {
 protected:
  SyncThroughHostTest() : HostAgainstBackend("talvex-host-sync", nlohmann::json::object()) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostAgainstBackend::SetUp());
    // The stand-in recogniser and one model make the program count as able to transcribe.
    fs::create_directories(dir_ / "data" / "whisper");
    fs::create_directories(dir_ / "data" / "models");
    fs::copy_file(FAKE_WHISPER_CLI, dir_ / "data" / "whisper" / "whisper-cli");
    std::ofstream(dir_ / "data" / "whisper" / "fake-whisper.json")
        << json{{"text", "pushed after dictation"}}.dump();
    std::ofstream(dir_ / "data" / "models" / "ggml-base.en.bin") << "model";
    // A second of tone at 16 kHz for the microphone.
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.1));
    ASSERT_TRUE(talvex::audio::WriteRecordingWav(dir_ / "mic.wav", tone));
  }
  HostProcess Start() {
    return HostProcess(
        TEST_HOST, dir_ / "data",
        {"--config", (dir_ / "config.json").string(), "--audio-wav", (dir_ / "mic.wav").string()});
  }
  // Waits (bounded) until the backend has received `count` requests to `route`.
  std::vector<talvex::testing::RecordedRequest> WaitForRequests(const std::string& route,
                                                                std::size_t count) {
    for (int i = 0; i < 1000 && backend_.RequestsTo(route).size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return backend_.RequestsTo(route);
  }
};

TEST_F(SyncThroughHostTest, SyncNowSettingsPushAndDictationPush) {
  HostProcess host = Start();
  json refused = host.Call("sync_now");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Not logged in \u2014 sync requires authentication");
  EXPECT_TRUE(backend_.Requests().empty());

  ASSERT_EQ(host.Call("login", {{"email", "ann@example.com"}, {"password", "pw"}})["ok"], true);
  json first = host.Call("sync_now");
  EXPECT_EQ(first["value"],
            "Pushed 0 transcriptions; Settings synced; Pushed 0 daily stat entries");

  // A dictation while signed in pushes the whole history and the totals in the background.
  ASSERT_EQ(host.Call("start_recording", {{"mode", "toggle"}})["ok"], true);
  ASSERT_TRUE(host.WaitForMicrophonePlayed(1)) << "the WAV microphone plays its second";
  json stopped = host.Call("stop_recording");
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_EQ(stopped["value"], "pushed after dictation");
  auto days = WaitForRequests("POST /functions/v1/sync-daily-stats", 1);
  auto rows = backend_.RequestsTo("POST /functions/v1/sync-transcriptions");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(days.size(), 1u);
  json history = json::parse(rows[0].body);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["text"], "pushed after dictation");
  EXPECT_EQ(history[0]["recordingMode"], "toggle");
  EXPECT_EQ(history[0]["activeWindowProcess"], "editor");
  EXPECT_EQ(history[0]["clientId"], 1);
  EXPECT_EQ(json::parse(days[0].body)[0]["totalTranscriptions"], 1);

  // A save pushes the record just saved, without the API key.
  json record = host.Call("get_settings")["value"];
  record["groqApiKey"] = "gsk_never_sent";
  record["overlayDurationMs"] = 2500;
  ASSERT_EQ(host.Call("save_settings", {{"newSettings", record}})["ok"], true);
  auto settings = WaitForRequests("POST /functions/v1/sync-settings", 2);
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[1].body,
            R"({"autoStart":false,"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
            R"("llmCleanupEnabled":false,"llmProvider":"none","overlayDurationMs":2500,)"
            R"("overlayPosition":"bottom-center","whisperModel":"auto"})");

  // A backend that answers with an error page.
  backend_.ScriptOnce("POST /functions/v1/sync-transcriptions",
                      {500, "<html>oops</html>", "text/html"});
  json failed = host.Call("sync_now");
  EXPECT_EQ(
      failed["value"],
      "Transcription sync failed: Push transcriptions failed: <html>oops</html>; Settings synced; "
      "Pushed 1 daily stat entries");

  for (const auto& request : backend_.Requests()) {
    if (request.path == "/functions/v1/auth-login") continue;
    EXPECT_EQ(request.Header("apikey"), "test-anon");
    EXPECT_EQ(request.Header("Authorization"), "Bearer ann-token");
    EXPECT_EQ(request.body.find("ann-token"), std::string::npos);
    EXPECT_EQ(request.body.find("gsk_never_sent"), std::string::npos);
    EXPECT_EQ(request.target.find("ann-token"), std::string::npos);
  }
}

}  // namespace
