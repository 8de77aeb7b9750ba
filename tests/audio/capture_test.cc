// The real capture path: PortAudio through the ALSA pulse plug-in from a private PulseAudio whose
// default input is the monitor of a null sink. What the test plays is what the microphone hears.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recorder.h"
#include "audio/portaudio_source.h"
#include "base/process.h"
#include "support/audio_match.h"
#include "support/console_capture.h"
#include "support/fake_audio_source.h"
#include "support/first_block_clock.h"
#include "support/sound_server.h"

namespace talvex::audio {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::FirstBlockClock;
using testing::SoundServer;

bool WaitForLine(const ConsoleCapture& console, std::string_view line,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (console.Has(line)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = SoundServer::Start();
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
    speech_ = server_->folder() / "speech.wav";
    auto spoken = SoundServer::Speak("the quick brown fox jumps over the lazy dog", speech_);
    ASSERT_TRUE(spoken) << spoken.error().text();
  }

  std::unique_ptr<SoundServer> server_;
  std::filesystem::path speech_;
  ConsoleCapture console_{log::kAudio};
};

TEST_F(CaptureTest, RecordsWhatIsPlayedIntoTheDefaultInput) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  auto begun = recorder.Start();
  ASSERT_TRUE(begun) << begun.error().text();
  ASSERT_TRUE(WaitForLine(console_, "info Audio recording started", 10s));
  ASSERT_TRUE(clock->WaitForFirstBlock(5s));
  const auto started = clock->first();
  // Silence before the speech, and after it once the capture has caught up with its end.
  ASSERT_TRUE(clock->WaitForCaptureOf(started + 300ms, 10s));
  ASSERT_TRUE(server_->Play(speech_));
  ASSERT_TRUE(clock->WaitForCaptureOf(std::chrono::steady_clock::now() + 500ms, 10s));
  const auto stopping = std::chrono::steady_clock::now();
  const std::vector<float> samples = recorder.Stop();
  const std::uint32_t rate = recorder.SampleRate();
  const double wall = std::chrono::duration<double>(stopping - started).count();
  const double captured = static_cast<double>(samples.size()) / rate;

  ASSERT_GT(rate, 0u);
  // Every block from the first one to the stop arrived: the capture covers the wall time, give
  // or take one device buffer.
  EXPECT_NEAR(captured, wall, 0.15) << "captured " << captured << " s of " << wall << " s";
  EXPECT_GT(testing::Rms(samples), 0.01);
  auto clip = testing::LoadWavClip(speech_);
  ASSERT_TRUE(clip);
  EXPECT_GT(testing::BestEnvelopeMatch(samples, rate, clip->interleaved, clip->config.sample_rate),
            0.8);
}

// How often the library scanned the devices: once per initialisation that was not shared.
int Scans(const ConsoleCapture& console) {
  int scans = 0;
  for (const auto& line : console.lines())
    scans += line.rfind("debug Scanning the audio devices", 0) == 0;
  return scans;
}

// One short recording on `recorder`: it starts, its stream hands over audio, and the stop keeps
// it.
void ExpectARecording(AudioRecorder& recorder, FirstBlockClock& clock) {
  auto started = recorder.Start();
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(clock.WaitForFirstBlock(5s));
  ASSERT_TRUE(clock.WaitForCaptureOf(clock.first() + 100ms, 10s));
  EXPECT_FALSE(recorder.Stop().empty());
  EXPECT_EQ(recorder.StreamError(), std::nullopt);
}

TEST_F(CaptureTest, LaterRecordingsKeepTheFirstOnesScanOfTheDevices) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectARecording(recorder, *clock);
  }
  EXPECT_EQ(Scans(console_), 1);
}

TEST_F(CaptureTest, APreparedSourceRecordsWithoutAScanOfItsOwn) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  clock->Prepare();
  ASSERT_TRUE(WaitForLine(console_, "debug Scanning the audio devices", 10s));
  AudioRecorder recorder(clock);
  ExpectARecording(recorder, *clock);
  EXPECT_EQ(Scans(console_), 1);
}

// A microphone that comes after a start that found none, here a sound server started late, is
// found by the next start of the same source.
TEST_F(CaptureTest, AMicrophoneThatComesAfterAFailedStartIsFound) {
  server_->Kill();
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  auto none = recorder.Start();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Failed to start recording: No input device available");
  recorder.Stop();

  auto server = SoundServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  server_ = std::move(*server);
  ExpectARecording(recorder, *clock);
}

// The sound server restarts between two recordings, while no stream runs to notice: the next
// start opens the new one.
TEST_F(CaptureTest, AStartAfterTheSoundServerRestartedRecords) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  ExpectARecording(recorder, *clock);
  server_->Kill();
  server_.reset();
  auto server = SoundServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  server_ = std::move(*server);
  ExpectARecording(recorder, *clock);
  EXPECT_FALSE(console_.Has("error Audio stream error: the input stream stopped delivering audio"));
}

// A microphone plugged in after the first recording becomes the sound server's default input:
// the next recording hears it, not the old one.
TEST_F(CaptureTest, AMicrophonePluggedInAfterTheFirstRecordingIsHeard) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  ExpectARecording(recorder, *clock);

  for (std::vector<std::string> command :
       {std::vector<std::string>{"pactl", "load-module", "module-null-sink",
                                 "sink_name=talvex_plugged_in", "rate=48000", "channels=2"},
        std::vector<std::string>{"pactl", "set-default-source", "talvex_plugged_in.monitor"}}) {
    auto ran = process::Run(command, {10s});
    ASSERT_TRUE(ran && ran->Succeeded()) << command[1];
  }
  auto started = recorder.Start();
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(clock->WaitForFirstBlock(5s));
  ASSERT_TRUE(clock->WaitForCaptureOf(clock->first() + 200ms, 10s));
  // Played into the new device only; the old default output's monitor stays silent.
  auto played = process::Run({"paplay", "--device=talvex_plugged_in", speech_.string()}, {30s});
  ASSERT_TRUE(played && played->Succeeded());
  ASSERT_TRUE(clock->WaitForCaptureOf(std::chrono::steady_clock::now() + 500ms, 10s));
  const std::vector<float> samples = recorder.Stop();
  EXPECT_GT(testing::Rms(samples), 0.01);
}

// Records until the first 300 ms have arrived, has `end_server` end the sound server's service,
// and checks that the stream reports its end (when the library turns it inactive, and at the
// latest once it has handed over nothing for 3 s: a client deadlocked by the server never turns
// inactive; the rest of the 10 s is room for a loaded machine), that Stop keeps what arrived and
// waits at most its 2 s for a release stuck in the library, and that with the server then gone
// the next start answers with the missing microphone within its own 5 s bound, whether or not
// that release is still stuck.
void ExpectTheStreamToEndAndTheNextStartToFail(const ConsoleCapture& console,
                                               const std::function<void()>& end_server,
                                               const std::function<void()>& kill_server) {
  auto clock = std::make_shared<FirstBlockClock>(MakePortAudioSource());
  AudioRecorder recorder(clock);
  auto started = recorder.Start();
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(clock->WaitForFirstBlock(5s));
  ASSERT_TRUE(clock->WaitForCaptureOf(clock->first() + 300ms, 10s));
  end_server();
  EXPECT_TRUE(WaitForLine(
      console, "error Audio stream error: the input stream stopped delivering audio", 10s));
  const auto before = std::chrono::steady_clock::now();
  const std::vector<float> samples = recorder.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(samples.empty());  // what arrived before the server went is kept
  EXPECT_EQ(recorder.StreamError(),
            std::optional<std::string>("the input stream stopped delivering audio"));

  kill_server();
  const auto starting = std::chrono::steady_clock::now();
  auto again = recorder.Start();
  EXPECT_LT(std::chrono::steady_clock::now() - starting, 5s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Failed to start recording: No input device available");
  EXPECT_TRUE(recorder.Stop().empty());
}

TEST_F(CaptureTest, ASoundServerThatDiesEndsTheStreamWithAnError) {
  ExpectTheStreamToEndAndTheNextStartToFail(
      console_, [&] { server_->Kill(); }, [] {});
}

// Last of the suite: a release stuck in the library may keep it from every later capture of the
// process. The library keeps the stream of a frozen server active while it waits for it: the 3 s
// without a block end it.
TEST_F(CaptureTest, ASoundServerThatHangsEndsTheStreamWithAnError) {
  ExpectTheStreamToEndAndTheNextStartToFail(
      console_, [&] { server_->Freeze(); }, [&] { server_->Kill(); });
}

}  // namespace
}  // namespace talvex::audio
