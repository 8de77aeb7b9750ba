#include "audio/audio_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/console_capture.h"
#include "support/fake_audio_source.h"

namespace talvex::audio {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::FakeAudioSource;

struct MixCase {
  std::size_t channels;
  std::vector<float> block;
  std::vector<float> expected;
};

TEST(OnAudioDataTest, MixesDownFramesByTheChannelCount) {
  const std::vector<MixCase> cases = {
      {1, {0.2f, 0.4f, -1.0f}, {0.2f, 0.4f, -1.0f}},
      {0, {0.5f}, {0.5f}},
      {2, {0.2f, 0.4f, -1.0f, 1.0f}, {0.3f, 0.0f}},
      {2, {0.2f, 0.4f, 0.6f}, {0.3f, 0.3f}},  // the lone last sample is divided by 2 as well
      {3, {0.3f, 0.3f, 0.3f, 0.9f}, {0.3f, 0.3f}},
      {2, {}, {}},
  };
  for (const auto& c : cases) {
    Guarded<bool> recording(true);
    SampleBuffer samples;
    OnAudioData(c.block, recording, samples, c.channels);
    auto got = *samples.Lock();
    ASSERT_EQ(got.size(), c.expected.size()) << c.channels << " channels";
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]);
  }
}

TEST(OnAudioDataTest, DropsBlocksWhileNotRecording) {
  Guarded<bool> recording(false);
  SampleBuffer samples;
  OnAudioData(std::vector<float>{0.1f, 0.2f}, recording, samples, 1);
  EXPECT_TRUE(samples.Lock()->empty());
}

class RecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAudioSource> source_ = std::make_shared<FakeAudioSource>();
  ConsoleCapture console_{log::kAudio};
};

TEST_F(RecorderTest, CapturesBlocksBetweenStartAndStop) {
  source_->SetBehaviour({.config = {44100, 2}});
  AudioRecorder recorder(source_);
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  EXPECT_TRUE(source_->Deliver({0.2f, 0.4f, -1.0f, 1.0f}));
  EXPECT_TRUE(source_->Deliver({0.5f, 0.5f}));
  EXPECT_EQ(recorder.Stop(), (std::vector<float>{0.3f, 0.0f, 0.5f}));
  EXPECT_EQ(recorder.SampleRate(), 44100u);
  EXPECT_EQ(source_->open_streams(), 0);
  EXPECT_TRUE(console_.Has("info Audio config: 44100Hz, 2 channels"));
  EXPECT_TRUE(console_.Has("info Audio recording started"));
  EXPECT_TRUE(console_.Has("info Audio recording stopped"));
  // After the stop the stream is gone and nothing more is appended.
  EXPECT_FALSE(source_->Deliver({0.9f}));
  EXPECT_TRUE(recorder.Stop().empty());
}

TEST_F(RecorderTest, StartEmptiesTheBufferOfTheLastRecording) {
  AudioRecorder recorder(source_);
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  source_->Deliver({0.1f, 0.2f});
  ASSERT_TRUE(recorder.Start());  // without a stop in between: the old thread is let go
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  source_->Deliver({0.7f});
  EXPECT_EQ(recorder.Stop(), std::vector<float>{0.7f});
  EXPECT_TRUE(source_->WaitForNoOpenStream(2s));
}

struct DeviceFailure {
  const char* name;
  FakeAudioSource::Behaviour behaviour;
  const char* cause;         // logged at error level, and the start's answer after its prefix
  std::uint32_t rate_after;  // the rate is stored as soon as the format has been read
};

TEST_F(RecorderTest, DeviceFailuresFailTheStartWithTheDeviceError) {
  const std::vector<DeviceFailure> cases = {
      {"no device", {.has_device = false}, "No input device available", 16000},
      {"config", {.config_error = "device busy"}, "Failed to get input config: device busy", 16000},
      {"zero rate",
       {.config = {0, 1}},
       "Failed to get input config: the device reports a sample rate of 0 Hz",
       16000},
      {"build",
       {.config = {44100, 1}, .build_error = "bad format"},
       "Failed to build input stream: bad format",
       44100},
      {"start",
       {.config = {8000, 1}, .start_error = "denied"},
       "Failed to start audio stream: denied",
       8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_->SetBehaviour(c.behaviour);
    AudioRecorder recorder(source_);
    auto started = recorder.Start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), std::string("Failed to start recording: ") + c.cause);
    EXPECT_TRUE(console_.Has(std::string("error ") + c.cause));
    EXPECT_TRUE(recorder.Stop().empty());
    EXPECT_EQ(recorder.SampleRate(), c.rate_after);
    EXPECT_EQ(source_->open_streams(), 0);
  }
}

struct KeptDeviceCase {
  const char* name;
  std::vector<FakeAudioSource::Behaviour> in_turn;  // one per device request
  std::optional<std::string> failure;               // the start's answer; none: it records
  int requests;
};

// A device kept from an earlier look at the devices may have gone since: one failure of it is
// followed by one more try, on what the source finds then. A device found just now is not tried
// twice, and the second try's failure is the start's answer.
TEST_F(RecorderTest, AKeptDeviceThatFailsIsLookedForOnceMore) {
  const FakeAudioSource::Behaviour fresh{.config = {48000, 1}};
  const std::vector<KeptDeviceCase> cases = {
      {"config", {{.config_error = "gone", .from_kept_scan = true}, fresh}, std::nullopt, 2},
      {"build", {{.build_error = "no server", .from_kept_scan = true}, fresh}, std::nullopt, 2},
      {"start", {{.start_error = "denied", .from_kept_scan = true}, fresh}, std::nullopt, 2},
      {"fails again",
       {{.start_error = "denied", .from_kept_scan = true},
        {.start_error = "still denied", .from_kept_scan = true}},
       "Failed to start recording: Failed to start audio stream: still denied",
       2},
      {"gone for good",
       {{.build_error = "no server", .from_kept_scan = true}, {.has_device = false}},
       "Failed to start recording: No input device available",
       2},
      {"found just now",
       {{.start_error = "denied"}, fresh},
       std::string("Failed to start "
                   "recording: Failed to start audio stream: denied"),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<FakeAudioSource>();
    source->SetBehaviours(c.in_turn);
    ConsoleCapture console(log::kAudio);
    AudioRecorder recorder(source);
    auto started = recorder.Start();
    if (c.failure) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().text(), *c.failure);
    } else {
      ASSERT_TRUE(started) << started.error().text();
      ASSERT_TRUE(source->WaitForStreamStarted(2s));
      EXPECT_TRUE(source->Deliver({0.5f}));
      EXPECT_EQ(recorder.Stop(), std::vector<float>{0.5f});
      for (const auto& line : console.lines()) EXPECT_NE(line.rfind("error ", 0), 0u) << line;
    }
    recorder.Stop();
    EXPECT_EQ(source->device_requests(), c.requests);
    EXPECT_EQ(source->open_streams(), 0);
  }
}

TEST_F(RecorderTest, AFailedConfigKeepsTheRateOfTheLastRecording) {
  AudioRecorder recorder(source_);
  source_->SetBehaviour({.config = {22050, 1}});
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  recorder.Stop();
  source_->SetBehaviour({.config_error = "gone"});
  ASSERT_FALSE(recorder.Start());
  recorder.Stop();
  EXPECT_EQ(recorder.SampleRate(), 22050u);
}

TEST_F(RecorderTest, StopWithoutStartReturnsAtOnce) {
  AudioRecorder recorder(source_);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(recorder.Stop().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(recorder.SampleRate(), kInitialSampleRate);
}

// The first stream error is kept for the stop and told to the start's listener at once, once.
TEST_F(RecorderTest, StreamErrorsAreLoggedToldAtOnceAndKeptUntilTheNextStart) {
  AudioRecorder recorder(source_);
  std::vector<std::string> heard;
  ASSERT_TRUE(recorder.Start([&](const std::string& error) { heard.push_back(error); }));
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  source_->Deliver({0.1f});
  EXPECT_EQ(recorder.StreamError(), std::nullopt);
  EXPECT_TRUE(source_->FailStream("device unplugged"));
  EXPECT_EQ(heard, std::vector<std::string>{"device unplugged"});
  EXPECT_TRUE(source_->FailStream("a later error"));
  source_->Deliver({0.2f});
  EXPECT_EQ(recorder.Stop(), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(heard, std::vector<std::string>{"device unplugged"});
  EXPECT_TRUE(console_.Has("error Audio stream error: device unplugged"));
  EXPECT_EQ(recorder.StreamError(), std::optional<std::string>("device unplugged"));

  // The next recording starts without the failure of the last.
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  EXPECT_EQ(recorder.StreamError(), std::nullopt);
  recorder.Stop();
  EXPECT_EQ(recorder.StreamError(), std::nullopt);
}

// A stream that fails once the stop has begun tells nobody: the recording is over.
TEST_F(RecorderTest, AStreamErrorAfterTheStopIsToldToNobody) {
  AudioRecorder recorder(source_);
  int heard = 0;
  ASSERT_TRUE(recorder.Start([&](const std::string&) { ++heard; }));
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  recorder.Stop();
  source_->FailStream("too late");  // no stream runs any more: nothing to fail
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  EXPECT_TRUE(source_->FailStream("the next capture's"));
  recorder.Stop();
  EXPECT_EQ(heard, 0);
}

TEST_F(RecorderTest, DroppingACapturingRecorderEndsItsThread) {
  {
    AudioRecorder recorder(source_);
    ASSERT_TRUE(recorder.Start());
    ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  }
  EXPECT_TRUE(source_->WaitForNoOpenStream(2s));
  EXPECT_TRUE(console_.Has("warning Audio command channel disconnected"));
}

TEST_F(RecorderTest, AStreamStuckInItsReleaseIsLeftBehindByStop) {
  source_->SetBehaviour({.release_blocks = true});
  AudioRecorder recorder(source_);
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  source_->Deliver({0.1f, 0.2f});
  EXPECT_EQ(recorder.Stop(), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_TRUE(console_.Has("warning Audio capture did not end within 2 s; leaving it behind"));
  // The stuck stream still hands over blocks: they belong to no recording.
  EXPECT_TRUE(source_->Deliver({0.9f}));
  EXPECT_TRUE(recorder.Stop().empty());

  // The next recording runs on a stream of its own, untouched by the one left behind.
  source_->SetBehaviour({});
  ASSERT_TRUE(recorder.Start());
  ASSERT_TRUE(source_->WaitForStreamStarted(2s));
  source_->Deliver({0.3f});
  EXPECT_EQ(recorder.Stop(), (std::vector<float>{0.3f}));

  source_->UnblockReleases();
  EXPECT_TRUE(source_->WaitForNoOpenStream(5s));
}

TEST_F(RecorderTest, AThreadThatCannotBeCreatedIsAnswered) {
  AudioRecorder recorder(source_, [](const std::function<void()>&) -> Result<std::thread> {
    return Fail("Resource temporarily unavailable");
  });
  auto started = recorder.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to start recording: Resource temporarily unavailable");
  EXPECT_TRUE(recorder.Stop().empty());
  EXPECT_EQ(source_->device_requests(), 0);
}

}  // namespace
}  // namespace talvex::audio
