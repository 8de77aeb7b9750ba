// A recording on the fake devices for the benchmarks of the post-recording pipeline, in the
// slots StartRecording and StopRecording take.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/recording_controller.h"
#include "support/fake_devices.h"
#include "support/recording_event_sink.h"

namespace talvex::bench {

using namespace std::chrono_literals;

struct Capture {
  // Outside the timing: starts a recording and hands it `seconds` of 48 kHz sound. False, with
  // the run marked as failed, when it did not start.
  bool Record(benchmark::State& state, std::int64_t seconds) {
    state.PauseTiming();
    const bool started = Start(seconds);
    if (!started) state.SkipWithError("recording did not start");
    state.ResumeTiming();
    return started;
  }

  // Starts a recording and hands it `seconds` of 48 kHz sound; false when it did not start.
  bool Start(std::int64_t seconds) {
    *is_recording.Lock() = false;
    if (!dictation::StartRecording({is_recording, recorder, mode, window}, fakes.devices, events,
                                   "toggle") ||
        !fakes.audio->WaitForStreamStarted(5s)) {
      return false;
    }
    const std::size_t samples = static_cast<std::size_t>(seconds) * 48000;
    const std::vector<float> block(4800, 0.25f);
    for (std::size_t sent = 0; sent < samples; sent += block.size()) fakes.audio->Deliver(block);
    return true;
  }

  Guarded<bool> is_recording{false};
  Guarded<std::unique_ptr<audio::AudioRecorder>> recorder;
  Guarded<std::optional<window::ActiveWindowInfo>> window;
  Guarded<std::string> mode{std::string("toggle")};
  testing::FakeDevices fakes;
  NullEventSink events;
};

}  // namespace talvex::bench
