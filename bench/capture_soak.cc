// capture_soak [seconds] [busy_threads]: records the default microphone of a private PulseAudio
// (null-sink monitor) for `seconds` (30) while `busy_threads` (2 × cores) threads keep every core
// busy, and prints the samples received against the wall time since the first block. A capture
// that drops blocks under load comes out short.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/audio_recorder.h"
#include "audio/portaudio_source.h"
#include "support/first_block_clock.h"
#include "support/sound_server.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  using namespace talvex;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int busy =
      argc > 2 ? std::atoi(argv[2]) : 2 * static_cast<int>(std::thread::hardware_concurrency());
  auto server = testing::SoundServer::Start();
  if (!server) {
    std::fprintf(stderr, "capture_soak: %s\n", server.error().text().c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  load.reserve(busy > 0 ? static_cast<std::size_t>(busy) : 0);
  for (int i = 0; i < busy; ++i) {
    load.emplace_back([&stop] {
      volatile double x = 1;
      while (!stop) x = x * 1.0000001 + 1e-9;
    });
  }
  auto clock = std::make_shared<testing::FirstBlockClock>(audio::MakePortAudioSource());
  audio::AudioRecorder recorder(clock);
  if (!recorder.Start() || !clock->WaitForFirstBlock(milliseconds(10000))) {
    std::fprintf(stderr, "capture_soak: no audio arrived\n");
    stop = true;
    for (auto& t : load) t.join();
    return 1;
  }
  std::this_thread::sleep_until(clock->first() + std::chrono::seconds(seconds));
  const auto stopping = steady_clock::now();
  const std::vector<float> samples = recorder.Stop();
  stop = true;
  for (auto& t : load) t.join();
  const double wall = duration<double>(stopping - clock->first()).count();
  const double got = static_cast<double>(samples.size()) / recorder.SampleRate();
  std::printf(
      "rate %u Hz, %d busy threads: received %zu samples = %.3f s over %.3f s wall "
      "(missing %.1f ms, %.3f%%)\n",
      recorder.SampleRate(), busy, samples.size(), got, wall, (wall - got) * 1000,
      100.0 * (wall - got) / wall);
  return 0;
}
