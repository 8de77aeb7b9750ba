// A real capture stored as a recording: speech played into a private PulseAudio's default input
// is captured through the controller, saved as recording_<id>.wav and read back at 16 kHz.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/recording_wav.h"
#include "base/events.h"
#include "base/paths.h"
#include "database/history.h"
#include "dictation/pipeline.h"
#include "dictation/recording_controller.h"
#include "dictation/recordings.h"
#include "support/audio_match.h"
#include "support/fake_audio_source.h"
#include "support/fake_devices.h"
#include "support/first_block_clock.h"
#include "support/recording_event_sink.h"
#include "support/sound_server.h"
#include "audio/portaudio_source.h"

namespace talvex::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StoredCaptureTest, WhatWasPlayedEndsUpInTheStoredWav) {
  auto server = testing::SoundServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  const auto folder = (*server)->folder();
  paths::SetDataDirOverride(folder / "Talvex");
  const auto speech = folder / "speech.wav";
  ASSERT_TRUE(testing::SoundServer::Speak("testing one two three, dictation", speech));

  testing::FakeDevices fakes;
  auto clock = std::make_shared<testing::FirstBlockClock>(audio::MakePortAudioSource());
  Devices devices = fakes.devices;
  devices.audio = clock;
  Guarded<bool> is_recording{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder;
  Guarded<std::string> mode{std::string("toggle")};
  Guarded<std::optional<window::ActiveWindowInfo>> window;
  testing::RecordingEventSink events;
  RecordingSlots slots{is_recording, recorder, mode, window};

  ASSERT_TRUE(StartRecording(slots, devices, events, "push_to_talk"));
  // "started" is out before anything is played.
  ASSERT_EQ(events.Payloads(events::kRecordingEvent).size(), 1u);
  ASSERT_TRUE(clock->WaitForFirstBlock(5s));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*server)->Play(speech));
  std::this_thread::sleep_for(300ms);
  std::vector<float> samples = (*recorder.Lock())->Stop();
  const std::uint32_t rate = (*recorder.Lock())->SampleRate();

  auto path = SaveRecordingWav(samples, rate, 42);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(fs::path(*path).filename(), "recording_42.wav");
  auto reader = audio::WavReader::Open(*path);
  ASSERT_TRUE(reader);
  auto stored = reader->ReadSamples();
  ASSERT_TRUE(stored);
  EXPECT_NEAR(static_cast<double>(stored->size()) / 16000, static_cast<double>(samples.size()) / rate, 0.01);
  EXPECT_GT(testing::Rms(*stored), 0.01);
  auto clip = testing::LoadWavClip(speech);
  ASSERT_TRUE(clip);
  EXPECT_GT(testing::BestEnvelopeMatch(*stored, 16000, clip->interleaved, clip->config.sample_rate), 0.8);
  paths::SetDataDirOverride(std::nullopt);
}

// The sound server dying 0.5 s into a dictation: the dictation fails with the stream's error,
// and nothing is transcribed or stored.
TEST(StoredCaptureTest, ASoundServerThatDiesDuringTheRecordingFailsTheDictation) {
  auto server = testing::SoundServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  const auto folder = (*server)->folder();
  paths::SetDataDirOverride(folder / "Talvex");
  testing::FakeDevices fakes;
  auto clock = std::make_shared<testing::FirstBlockClock>(audio::MakePortAudioSource());
  Devices devices = fakes.devices;
  devices.audio = clock;
  Guarded<bool> is_recording{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder;
  Guarded<std::string> mode{std::string("toggle")};
  Guarded<std::optional<window::ActiveWindowInfo>> window;
  whisper::EngineSlot engine;
  Guarded<database::Database> db;
  auto opened = database::Database::OpenDefault();
  ASSERT_TRUE(opened) << opened.error().text();
  *db.Lock() = std::move(*opened);
  testing::RecordingEventSink events;

  ASSERT_TRUE(StartRecording({is_recording, recorder, mode, window}, devices, events, "push_to_talk"));
  ASSERT_TRUE(clock->WaitForFirstBlock(5s));
  std::this_thread::sleep_for(500ms);  // half a second of recording before the server goes
  (*server)->Kill();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!(*recorder.Lock())->StreamError() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto result = StopRecording({is_recording, recorder, engine, db, window, mode}, events, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Audio stream error: the input stream stopped delivering audio");
  const auto payloads = events.Payloads(events::kRecordingEvent);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back()["event_type"], "error");
  EXPECT_TRUE(database::ListTranscriptions(*db.Lock(), 10, 0)->empty());
  paths::SetDataDirOverride(std::nullopt);
}

}  // namespace
}  // namespace talvex::dictation
