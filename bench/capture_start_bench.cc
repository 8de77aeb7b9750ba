// capture_start_bench [rounds] [monitor|idle-monitor|live ...]: where the time goes between the
// start of a recording and its first sound, on a private PulseAudio, in three set-ups:
//   monitor       the default input is the monitor of a null sink into which a tone plays, with
//                 the tests' 10 ms listener on that monitor;
//   idle-monitor  the same without the listener, as when a person records a null sink's monitor
//                 and nothing else records it;
//   live-monitor  the same, with the tone played at 10 ms latency, so that the sink (and its
//                 monitor) runs in short blocks in real time, as a microphone does.
// In each set-up three measurements run, each in a fresh process (so that its first round is the
// first recording after a program start):
//   library   the PortAudio calls of one capture, one by one: Pa_Initialize, the device lookup
//             (default input, its format, the channel check), Pa_OpenStream, Pa_StartStream, then
//             the first callback and the first callback that carries sound;
//   recorder  the program's own path: AudioRecorder::Start from its call until it returns (after
//             which the controller reports "Recording started successfully"), then the first
//             block and the first sound, and how much audio a recording of 1.3 s keeps.
//   prepared  the same with the source prepared (AudioSource::Prepare) a second before the first
//             start, as the program does at start-up.
// The first round is printed beside the median, minimum and maximum of the later ones; "inf"
// stands for a block that had not arrived when the recording stopped.
#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_recorder.h"
#include "audio/portaudio_source.h"
#include "base/process.h"
#include "figures.h"
#include "support/child_process.h"
#include "support/sound_server.h"

using talvex::bench::LoadAverage;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using talvex::testing::ChildProcess;
using talvex::testing::SoundServer;

constexpr float kSoundLevel = 0.01f;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Named durations of one round, in milliseconds, in the order they were first noted.
class Rounds {
 public:
  void Note(const std::string& name, double ms) {
    if (!values_.contains(name)) order_.push_back(name);
    values_[name].push_back(ms);
  }
  void Print(const char* title) const {
    std::printf("%s\n  %-34s %10s %12s %10s %10s\n", title, "", "first", "median later",
                "min later", "max later");
    for (const auto& name : order_) {
      auto later = values_.at(name);
      const double first = later.front();
      later.erase(later.begin());
      std::sort(later.begin(), later.end());
      if (later.empty()) {
        std::printf("  %-34s %10.1f\n", name.c_str(), first);
        continue;
      }
      std::printf("  %-34s %10.1f %12.1f %10.1f %10.1f\n", name.c_str(), first,
                  later[later.size() / 2], later.front(), later.back());
    }
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> values_;
};

// When the first block and the first block with sound arrived, for one capture at a time.
class Arrivals {
 public:
  void Reset() {
    std::lock_guard lock(mutex_);
    first_block_.reset();
    first_sound_.reset();
  }
  void Note(std::span<const float> block) {
    const bool sound =
        std::any_of(block.begin(), block.end(), [](float s) { return std::fabs(s) > kSoundLevel; });
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!first_block_) first_block_ = now;
    if (sound && !first_sound_) first_sound_ = now;
    changed_.notify_all();
  }
  struct Moments {
    std::optional<Clock::time_point> first_block;
    std::optional<Clock::time_point> first_sound;
  };
  // Waits up to `timeout` for the first block with sound; what had arrived by then.
  Moments Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return first_sound_.has_value(); });
    return {first_block_, first_sound_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> first_block_;
  std::optional<Clock::time_point> first_sound_;
};

// The library's calls of one capture, as the real source makes them.
int RunLibrary(int rounds) {
  talvex::audio::QuietAudioBackendDiagnostics();
  Rounds figures;
  Arrivals arrivals;
  for (int round = 0; round < rounds; ++round) {
    arrivals.Reset();
    const auto t0 = Clock::now();
    if (Pa_Initialize() != paNoError) {
      std::fprintf(stderr, "Pa_Initialize failed\n");
      return 1;
    }
    const auto t1 = Clock::now();
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr) {
      std::fprintf(stderr, "no default input\n");
      return 1;
    }
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = std::min(info->maxInputChannels, 2);
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultHighInputLatency;
    if (Pa_IsFormatSupported(&input, nullptr, info->defaultSampleRate) != paFormatIsSupported) {
      input.channelCount = 1;
    }
    const auto t2 = Clock::now();
    PaStream* stream = nullptr;
    auto callback = [](const void* data, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) -> int {
      auto* self = static_cast<std::pair<Arrivals*, int>*>(user);
      if (data != nullptr) {
        self->first->Note(std::span<const float>(
            static_cast<const float*>(data), frames * static_cast<unsigned long>(self->second)));
      }
      return paContinue;
    };
    std::pair<Arrivals*, int> user{&arrivals, input.channelCount};
    if (Pa_OpenStream(&stream, &input, nullptr, info->defaultSampleRate,
                      paFramesPerBufferUnspecified, paNoFlag, callback, &user) != paNoError) {
      std::fprintf(stderr, "Pa_OpenStream failed\n");
      return 1;
    }
    const auto t3 = Clock::now();
    if (Pa_StartStream(stream) != paNoError) {
      std::fprintf(stderr, "Pa_StartStream failed\n");
      return 1;
    }
    const auto t4 = Clock::now();
    const auto arrived = arrivals.Wait(10s);
    const auto t5 = Clock::now();
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    const auto t6 = Clock::now();
    if (!arrived.first_sound) {
      std::fprintf(stderr, "no sound within 10 s\n");
      return 1;
    }
    figures.Note("Pa_Initialize", Ms(t1 - t0));
    figures.Note("device lookup", Ms(t2 - t1));
    figures.Note("Pa_OpenStream", Ms(t3 - t2));
    figures.Note("Pa_StartStream", Ms(t4 - t3));
    figures.Note("started -> first callback", Ms(*arrived.first_block - t4));
    figures.Note("first callback -> first sound", Ms(*arrived.first_sound - *arrived.first_block));
    figures.Note("total: request -> first sound", Ms(*arrived.first_sound - t0));
    figures.Note("release (abort, close, terminate)", Ms(t6 - t5));
  }
  figures.Print("library (one initialisation per capture):");
  return 0;
}

// Passes the real source through, noting block arrivals.
class NotingSource final : public talvex::audio::AudioSource {
 public:
  NotingSource(std::shared_ptr<AudioSource> inner, Arrivals& arrivals)
      : inner_(std::move(inner)), arrivals_(arrivals) {}
  std::unique_ptr<talvex::audio::InputDevice> DefaultInputDevice() override {
    auto device = inner_->DefaultInputDevice();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), arrivals_);
  }
  void PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) override {
    inner_->PlayTone(frequency_hz, duration_ms);
  }
  void Prepare() override { inner_->Prepare(); }

 private:
  class Device final : public talvex::audio::InputDevice {
   public:
    Device(std::unique_ptr<InputDevice> inner, Arrivals& arrivals)
        : inner_(std::move(inner)), arrivals_(arrivals) {}
    bool FromKeptScan() const override { return inner_->FromKeptScan(); }
    talvex::Result<talvex::audio::InputConfig> DefaultInputConfig() override {
      return inner_->DefaultInputConfig();
    }
    talvex::Result<std::unique_ptr<talvex::audio::InputStream>> BuildInputStream(
        const talvex::audio::InputConfig& config, talvex::audio::DataCallback on_data,
        talvex::audio::ErrorCallback on_error) override {
      return inner_->BuildInputStream(
          config,
          [&arrivals = arrivals_, on_data = std::move(on_data)](std::span<const float> block) {
            arrivals.Note(block);
            on_data(block);
          },
          std::move(on_error));
    }

   private:
    std::unique_ptr<InputDevice> inner_;
    Arrivals& arrivals_;
  };

  std::shared_ptr<AudioSource> inner_;
  Arrivals& arrivals_;
};

// The program's path, one recorder kept across recordings as the controller keeps it.
int RunRecorder(int rounds, bool prepared) {
  Rounds figures;
  Arrivals arrivals;
  auto source = std::make_shared<NotingSource>(talvex::audio::MakePortAudioSource(), arrivals);
  if (prepared) {
    // As the program does at start-up; the pause stands for the time until the first press.
    source->Prepare();
    std::this_thread::sleep_for(1s);
  }
  talvex::audio::AudioRecorder recorder(source);
  constexpr auto kHeld = 1300ms;
  int empty = 0;
  for (int round = 0; round < rounds; ++round) {
    arrivals.Reset();
    const auto t0 = Clock::now();
    auto started = recorder.Start();
    const auto t1 = Clock::now();
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().text().c_str());
      return 1;
    }
    // A short dictation: the key is let go 1.3 s after "started".
    std::this_thread::sleep_until(t1 + kHeld);
    const std::vector<float> samples = recorder.Stop();
    const double kept_ms = 1000.0 * static_cast<double>(samples.size()) / recorder.SampleRate();
    const auto arrived = arrivals.Wait(0ms);
    figures.Note("request -> started", Ms(t1 - t0));
    const auto after_start = [&](const std::optional<Clock::time_point>& moment) {
      return moment ? Ms(*moment - t1) : std::numeric_limits<double>::infinity();
    };
    figures.Note("started -> first block", after_start(arrived.first_block));
    figures.Note("started -> first sound", after_start(arrived.first_sound));
    figures.Note("kept of a 1300 ms recording", kept_ms);
    if (samples.empty()) ++empty;
  }
  figures.Print(prepared ? "prepared recorder (the source prepared 1 s before the first start):"
                         : "recorder (AudioRecorder kept across recordings):");
  std::printf("  recordings of 1300 ms that kept nothing: %d of %d\n", empty, rounds);
  return 0;
}

// A tone file long enough for every round.
talvex::Result<std::filesystem::path> WriteTone(const std::filesystem::path& folder) {
  const auto path = folder / "tone.wav";
  ASSIGN_OR_RETURN(
      auto made, talvex::process::Run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16",
                                       path.string(), "synth", "900", "sine", "440", "vol", "0.3"},
                                      {30s}));
  if (!made.Succeeded()) return talvex::Fail("sox failed: {}", made.stderr_bytes);
  return path;
}

// One sound-server set-up under which both measurements run.
struct Scenario {
  const char* name;
  const char* description;
  bool listener;          // the sink's monitor has a 10 ms recording client
  bool low_latency_tone;  // the tone is played at 10 ms latency
};

constexpr Scenario kScenarios[] = {
    {"monitor", "null-sink monitor with a 10 ms listener (the tests' set-up)", true, false},
    {"idle-monitor", "null-sink monitor, nothing else recording", false, false},
    {"live-monitor", "null-sink monitor, the tone played at 10 ms latency", false, true},
};

// Starts the sound server of `scenario` with a tone on its default input; the tone's player, if
// one is needed, is returned with it.
talvex::Result<std::pair<std::unique_ptr<SoundServer>, std::optional<ChildProcess>>> Prepare(
    const Scenario& scenario) {
  talvex::testing::SoundServerOptions options;
  options.low_latency_listener = scenario.listener;
  ASSIGN_OR_RETURN(auto server, SoundServer::Start(options));
  ASSIGN_OR_RETURN(auto tone, WriteTone(server->folder()));
  std::vector<std::string> play = {"paplay", tone.string()};
  if (scenario.low_latency_tone) play.insert(play.begin() + 1, "--latency-msec=10");
  ASSIGN_OR_RETURN(auto playing, ChildProcess::Start(play));
  std::optional<ChildProcess> player;
  player.emplace(std::move(playing));
  // A null sink that was idle finishes the block it rendered ahead (at most two seconds) before
  // the new player's latency takes effect; the measurement starts after that.
  if (scenario.low_latency_tone) std::this_thread::sleep_for(2500ms);
  return std::make_pair(std::move(server), std::move(player));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--run") {
    const int rounds = std::atoi(argv[3]);
    const std::string mode = argv[2];
    return mode == "library" ? RunLibrary(rounds) : RunRecorder(rounds, mode == "prepared");
  }
  int rounds = 10;  // nine later rounds: their median is one of them
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) continue;  // the benchmark runner's own options
    if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
      rounds = std::max(2, std::atoi(arg.c_str()));
    } else {
      only.push_back(arg);
    }
  }
  std::printf("load average %s on %u cores; %d rounds per measurement\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency(), rounds);
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  int status = 0;
  for (const Scenario& scenario : kScenarios) {
    if (!only.empty() && std::find(only.begin(), only.end(), scenario.name) == only.end()) {
      continue;
    }
    std::printf("\n== %s: %s\n", scenario.name, scenario.description);
    std::fflush(stdout);
    auto prepared = Prepare(scenario);
    if (!prepared) {
      std::fprintf(stderr, "capture_start_bench: %s\n", prepared.error().text().c_str());
      return 1;
    }
    for (const char* mode : {"library", "recorder", "prepared"}) {
      auto run = talvex::process::Run({self.string(), "--run", mode, std::to_string(rounds)},
                                      {std::chrono::minutes(5)});
      if (!run) {
        std::fprintf(stderr, "capture_start_bench: %s\n", run.error().text().c_str());
        return 1;
      }
      std::fputs(run->stdout_bytes.c_str(), stdout);
      if (!run->Succeeded()) {
        std::fprintf(stderr, "%s: %s", mode, run->stderr_bytes.c_str());
        status = 1;
      }
      std::fflush(stdout);
    }
    std::printf("load average %s\n", LoadAverage().c_str());
  }
  return status;
}
