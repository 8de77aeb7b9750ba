// Costs of the capture path: one data-callback block, the buffer a recorded minute needs, and
// the resampling and WAV write of a minute of 48 kHz stereo once it is mixed down.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio/audio_recorder.h"
#include "audio/recording_wav.h"

namespace talvex::audio {
namespace {

std::vector<float> Tone(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05));
  return out;
}

// One block of `frames` frames with `channels` channels, appended to a buffer that grows as in a
// real recording (emptied every simulated minute so the run stays bounded).
void BM_DataCallbackBlock(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  const std::vector<float> block = Tone(frames * channels);
  Guarded<bool> recording(true);
  SampleBuffer samples;
  std::size_t appended = 0;
  for (auto _ : state) {
    OnAudioData(block, recording, samples, channels);
    appended += frames;
    if (appended >= std::size_t{48000} * 60) {
      state.PauseTiming();
      samples.Lock()->clear();
      samples.Lock()->shrink_to_fit();
      appended = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_DataCallbackBlock)->Args({480, 1})->Args({480, 2})->Args({1024, 2})->Args({441, 2});

// The buffer after one minute of 48 kHz stereo delivered in 10 ms blocks.
void BM_BufferPerRecordedMinute(benchmark::State& state) {
  const std::vector<float> block = Tone(std::size_t{480} * 2);
  std::size_t bytes_used = 0;
  std::size_t bytes_reserved = 0;
  for (auto _ : state) {
    Guarded<bool> recording(true);
    SampleBuffer samples;
    for (int i = 0; i < 6000; ++i) OnAudioData(block, recording, samples, 2);
    bytes_used = samples.Lock()->size() * sizeof(float);
    bytes_reserved = samples.Lock()->capacity() * sizeof(float);
    benchmark::DoNotOptimize(bytes_used);
  }
  state.counters["bytes_used"] = static_cast<double>(bytes_used);
  state.counters["bytes_reserved"] = static_cast<double>(bytes_reserved);
}
BENCHMARK(BM_BufferPerRecordedMinute)->Unit(benchmark::kMillisecond);

// 60 s of 48 kHz stereo: mix-down (as the callback does it), resampling to 16 kHz and the WAV
// write, each on its own.
void BM_MinuteOfStereo(benchmark::State& state) {
  const std::vector<float> stereo = Tone(std::size_t{48000} * 60 * 2);
  Guarded<bool> recording(true);
  SampleBuffer mono_buffer;
  OnAudioData(stereo, recording, mono_buffer, 2);
  const std::vector<float> mono = *mono_buffer.Lock();
  const auto path = std::filesystem::temp_directory_path() / "talvex-bench-minute.wav";
  const int step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (step == 0) {
      Guarded<bool> on(true);
      SampleBuffer out;
      OnAudioData(stereo, on, out, 2);
      benchmark::DoNotOptimize(out.Lock()->data());
    } else if (step == 1) {
      auto resampled = ResampleTo16k(mono, 48000);
      benchmark::DoNotOptimize(resampled.data());
    } else {
      auto resampled = ResampleTo16k(mono, 48000);
      if (!WriteRecordingWav(path, resampled)) state.SkipWithError("write failed");
    }
  }
  std::filesystem::remove(path);
  state.SetLabel(step == 0 ? "mix-down" : step == 1 ? "resample" : "resample + WAV write");
}
BENCHMARK(BM_MinuteOfStereo)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvex::audio

BENCHMARK_MAIN();
