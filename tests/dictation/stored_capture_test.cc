// A real capture stored as a recording: speech played into a private PulseAudio's default input
// is captured through the controller, saved as recording_<id>.wav and read back at 16 kHz.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/portaudio_source.h"
#include "audio/recording_wav.h"
#include "base/events.h"
#include "base/paths.h"
#include "database/history.h"
#include "dictation/pipeline.h"
#include "dictation/recording_controller.h"
#include "dictation/recording_files.h"
#include "support/audio_match.h"
#include "support/fake_audio_source.h"
#include "support/fake_devices.h"
#include "support/first_block_clock.h"
#include "support/recording_event_sink.h"
#include "support/sound_server.h"

namespace talvex::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private sound server whose output is the default input, the data folder inside the server's
// folder, and the recording slots of a dictation with the real capture, timed by a clock.
class StoredCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::SoundServer::Start();
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
    paths::SetDataDirOverride(server_->folder() / "Talvex");
    // After the server: the capture finds the server that Start pointed this process at.
    clock_ = std::make_shared<testing::FirstBlockClock>(audio::MakePortAudioSource());
    devices_ = fakes_.devices;
    devices_.audio = clock_;
  }
  void TearDown() override { paths::SetDataDirOverride(std::nullopt); }

  RecordingSlots Slots() { return {is_recording_, recorder_, mode_, window_}; }

  std::unique_ptr<testing::SoundServer> server_;
  testing::FakeDevices fakes_;
  std::shared_ptr<testing::FirstBlockClock> clock_;
  Devices devices_;
  Guarded<bool> is_recording_{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder_;
  Guarded<std::string> mode_{std::string("toggle")};
  Guarded<std::optional<window::ActiveWindowInfo>> window_;
  testing::RecordingEventSink events_;
};

TEST_F(StoredCaptureTest, WhatWasPlayedEndsUpInTheStoredWav) {
  const auto speech = server_->folder() / "speech.wav";
  ASSERT_TRUE(testing::SoundServer::Speak("testing one two three, dictation", speech));

  ASSERT_TRUE(StartRecording(Slots(), devices_, events_, "push_to_talk"));
  // "started" is out before anything is played.
  ASSERT_EQ(events_.Payloads(events::kRecordingEvent).size(), 1u);
  ASSERT_TRUE(clock_->WaitForFirstBlock(5s));
  // Silence before the speech, and after it once the capture has caught up with its end.
  ASSERT_TRUE(clock_->WaitForCaptureOf(clock_->first() + 200ms, 10s));
  ASSERT_TRUE(server_->Play(speech));
  ASSERT_TRUE(clock_->WaitForCaptureOf(std::chrono::steady_clock::now() + 300ms, 10s));
  std::vector<float> samples = (*recorder_.Lock())->Stop();
  const std::uint32_t rate = (*recorder_.Lock())->SampleRate();

  auto path = SaveRecordingWav(samples, rate, 42);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(fs::path(*path).filename(), "recording_42.wav");
  auto reader = audio::WavReader::Open(*path);
  ASSERT_TRUE(reader);
  auto stored = reader->ReadSamples();
  ASSERT_TRUE(stored);
  EXPECT_NEAR(static_cast<double>(stored->size()) / 16000,
              static_cast<double>(samples.size()) / rate, 0.01);
  EXPECT_GT(testing::Rms(*stored), 0.01);
  auto clip = testing::LoadWavClip(speech);
  ASSERT_TRUE(clip);
  EXPECT_GT(testing::BestEnvelopeMatch(*stored, 16000, clip->interleaved, clip->config.sample_rate),
            0.8);
}

// The sound server dying 0.5 s into a dictation: the dictation fails with the stream's error,
// and nothing is transcribed or stored.
TEST_F(StoredCaptureTest, ASoundServerThatDiesDuringTheRecordingFailsTheDictation) {
  whisper::EngineSlot engine;
  Guarded<database::Database> db;
  auto opened = database::Database::OpenDefault();
  ASSERT_TRUE(opened) << opened.error().text();
  *db.Lock() = std::move(*opened);

  ASSERT_TRUE(StartRecording(Slots(), devices_, events_, "push_to_talk"));
  ASSERT_TRUE(clock_->WaitForFirstBlock(5s));
  ASSERT_TRUE(
      clock_->WaitForCaptureOf(clock_->first() + 500ms, 10s));  // half a second of recording
  server_->Kill();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!(*recorder_.Lock())->StreamError() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto result = StopRecording({is_recording_, recorder_, engine, db, window_, mode_}, events_, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Audio stream error: the input stream stopped delivering audio");
  const auto payloads = events_.Payloads(events::kRecordingEvent);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back()["event_type"], "error");
  EXPECT_TRUE(database::ListTranscriptions(*db.Lock(), 10, 0)->empty());
}

}  // namespace
}  // namespace talvex::dictation
