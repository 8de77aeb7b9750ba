#include "audio/portaudio_source.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>

#include "audio/portaudio_library.h"
#include "base/log.h"

namespace talvex::audio {
namespace {

// A running stream that hands over no block for this long has lost its source, whether or not
// the library still counts it as active (a deadlocked client does).
constexpr std::chrono::seconds kStallLimit{3};

// The ALSA plug layer offers any channel count (its "default" device reports 32 or more), so the
// reported maximum says nothing about the microphone. Speech is captured in at most two channels.
constexpr int kMaxCaptureChannels = 2;

std::string ErrorText(PaError error) { return Pa_GetErrorText(error); }

class PortAudioInputStream final : public InputStream {
 public:
  PortAudioInputStream(std::shared_ptr<LibrarySession> session, std::size_t channels,
                       DataCallback on_data, ErrorCallback on_error)
      : session_(std::move(session)),
        channels_(channels),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PortAudioInputStream() override {
    if (!stream_) return;
    std::lock_guard lock(LibraryLock());
    // Abort, never stop: a stop waits for buffers that a silent or dead source may never fill.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  Result<void> Open(PaDeviceIndex device, const InputConfig& config, PaTime latency) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = static_cast<int>(channels_);
    input.sampleFormat = paFloat32;
    input.suggestedLatency = latency;
    std::lock_guard lock(LibraryLock());
    const PaError error =
        Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, paFramesPerBufferUnspecified,
                      paNoFlag, &PortAudioInputStream::Callback, this);
    if (error != paNoError) {
      stream_ = nullptr;
      session_->SetAside();
      return Fail(ErrorText(error));
    }
    return Ok();
  }

  Result<void> Start() override {
    std::lock_guard lock(LibraryLock());
    last_block_.store(Now(), std::memory_order_relaxed);
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) {
      session_->SetAside();
      return Fail(ErrorText(error));
    }
    started_ = true;
    return Ok();
  }

  // PortAudio has no error callback: a stream whose device failed (unplugged, sound server gone)
  // simply turns inactive, or stops calling back. That is reported once.
  void Watch() override {
    if (!started_ || failure_reported_) return;
    PaError active;
    {
      std::lock_guard lock(LibraryLock());
      active = Pa_IsStreamActive(stream_);
    }
    const auto silent =
        std::chrono::steady_clock::duration(Now() - last_block_.load(std::memory_order_relaxed));
    if (active == 1 && silent < kStallLimit) return;
    failure_reported_ = true;
    session_->SetAside();  // the next capture looks at the devices present then
    on_error_(active < 0 ? ErrorText(active)
                         : std::string("the input stream stopped delivering audio"));
  }

 private:
  static int Callback(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInputStream*>(user);
    self->last_block_.store(Now(), std::memory_order_relaxed);
    if (input != nullptr && frames > 0) {
      self->on_data_(std::span<const float>(static_cast<const float*>(input),
                                            static_cast<std::size_t>(frames) * self->channels_));
    }
    return paContinue;
  }

  static std::chrono::steady_clock::rep Now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
  }

  std::shared_ptr<LibrarySession> session_;
  std::size_t channels_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  bool failure_reported_ = false;
  // When the stream thread last called back (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> last_block_{0};
};

class PortAudioInputDevice final : public InputDevice {
 public:
  PortAudioInputDevice(std::shared_ptr<LibrarySession> session, PaDeviceIndex index,
                       bool from_kept_scan)
      : session_(std::move(session)), index_(index), from_kept_scan_(from_kept_scan) {}

  bool FromKeptScan() const override { return from_kept_scan_; }

  Result<InputConfig> DefaultInputConfig() override {
    std::lock_guard lock(LibraryLock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->maxInputChannels <= 0 || info->defaultSampleRate <= 0) {
      session_->SetAside();
    }
    if (info == nullptr) return Fail("the device is no longer available");
    if (info->maxInputChannels <= 0) return Fail("the device has no input channels");
    InputConfig config;
    config.sample_rate = info->defaultSampleRate > 0
                             ? static_cast<std::uint32_t>(std::lround(info->defaultSampleRate))
                             : 0;
    config.channels = static_cast<std::size_t>(ChannelCount(*info, config.sample_rate));
    latency_ = info->defaultHighInputLatency;
    return config;
  }

  Result<std::unique_ptr<InputStream>> BuildInputStream(const InputConfig& config,
                                                        DataCallback on_data,
                                                        ErrorCallback on_error) override {
    auto stream = std::make_unique<PortAudioInputStream>(session_, config.channels,
                                                         std::move(on_data), std::move(on_error));
    RETURN_IF_ERROR(stream->Open(index_, config, latency_));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // The channel count actually opened: the reported count, at most two, and one when the device
  // refuses two. Called with the library lock held.
  int ChannelCount(const PaDeviceInfo& info, std::uint32_t rate) const {
    const int wanted = std::min(info.maxInputChannels, kMaxCaptureChannels);
    if (wanted <= 1 || rate == 0) return std::max(wanted, 1);
    PaStreamParameters input{};
    input.device = index_;
    input.channelCount = wanted;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info.defaultHighInputLatency;
    return Pa_IsFormatSupported(&input, nullptr, rate) == paFormatIsSupported ? wanted : 1;
  }

  std::shared_ptr<LibrarySession> session_;
  PaDeviceIndex index_;
  bool from_kept_scan_;
  PaTime latency_ = 0;
};

// Plays one tone on the default output and returns when it has played (bounded).
void PlayToneNow(SessionKeeper& keeper, std::uint32_t frequency_hz, std::uint32_t duration_ms) {
  std::shared_ptr<LibrarySession> session;
  struct Tone {
    double rate = 48000;
    double frequency = 0;
    long total = 0;
    long done = 0;
  } tone;
  PaStream* stream = nullptr;
  {
    auto lock = LockLibrary();
    if (!lock.owns_lock()) return;
    session = keeper.AcquireLocked(false).session;
    if (!session) return;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr) {
      session->SetAside();
      return;
    }
    tone.rate = info->defaultSampleRate > 0 ? info->defaultSampleRate : 48000;
    tone.frequency = frequency_hz;
    tone.total = static_cast<long>(tone.rate * duration_ms / 1000.0);
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 1;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info->defaultLowOutputLatency;
    auto callback = [](const void*, void* out, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) -> int {
      auto* t = static_cast<Tone*>(user);
      auto* samples = static_cast<float*>(out);
      const double fade = std::floor(t->rate * 0.005);  // 5 ms ramps avoid clicks, in whole frames
      for (unsigned long i = 0; i < frames; ++i, ++t->done) {
        float value = 0.0f;
        if (t->done < t->total) {
          const auto done = static_cast<double>(t->done);
          const auto left = static_cast<double>(t->total - t->done);
          const double envelope = std::min({1.0, done / fade, left / fade});
          value = static_cast<float>(
              0.3 * envelope * std::sin(2 * std::numbers::pi * t->frequency * done / t->rate));
        }
        samples[i] = value;
      }
      return t->done >= t->total ? paComplete : paContinue;
    };
    if (Pa_OpenStream(&stream, nullptr, &output, tone.rate, paFramesPerBufferUnspecified, paNoFlag,
                      callback, &tone) != paNoError) {
      session->SetAside();
      return;
    }
    if (Pa_StartStream(stream) != paNoError) {
      Pa_CloseStream(stream);
      session->SetAside();
      return;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms) +
                        std::chrono::seconds(2);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(LibraryLock());
    if (Pa_IsStreamActive(stream) != 1 || std::chrono::steady_clock::now() > deadline) {
      Pa_AbortStream(stream);
      Pa_CloseStream(stream);
      return;
    }
  }
}

class PortAudioSource final : public AudioSource {
 public:
  ~PortAudioSource() override {
    {
      // Let tones that are still playing finish, so none touches the library during exit.
      std::unique_lock lock(mutex_);
      tones_done_.wait_for(lock, std::chrono::seconds(3), [&] { return playing_ == 0; });
    }
    keeper_->End();
  }

  // The default input of the kept scan; when the kept scan has none (no microphone then, or no
  // sound server), of a new one, so that a device that came since is found.
  std::unique_ptr<InputDevice> DefaultInputDevice() override {
    auto lock = LockLibrary();
    if (!lock.owns_lock()) return nullptr;
    for (const bool rescan : {false, true}) {
      const SessionKeeper::Acquired acquired = keeper_->AcquireLocked(rescan);
      if (!acquired.session) return nullptr;
      const PaDeviceIndex index = Pa_GetDefaultInputDevice();
      if (index != paNoDevice) {
        return std::make_unique<PortAudioInputDevice>(acquired.session, index, !acquired.scanned);
      }
      if (acquired.scanned) break;
    }
    return nullptr;
  }

  void Prepare() override {
    try {
      std::thread([keeper = keeper_] {
        try {
          auto lock = LockLibrary();
          if (lock.owns_lock() && !keeper->HasSessionLocked()) (void)keeper->AcquireLocked(false);
        } catch (...) {
        }
      }).detach();
    } catch (...) {
      // Without a thread the first capture initialises the library itself.
    }
  }

  void PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) override {
    {
      std::lock_guard lock(mutex_);
      ++playing_;
    }
    try {
      std::thread([this, keeper = keeper_, frequency_hz, duration_ms] {
        try {
          PlayToneNow(*keeper, frequency_hz, duration_ms);
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        --playing_;
        tones_done_.notify_all();
      }).detach();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --playing_;
    }
  }

 private:
  // Shared with the threads of tones and of the start-up scan, which may outlive the source.
  std::shared_ptr<SessionKeeper> keeper_ = std::make_shared<SessionKeeper>();
  std::mutex mutex_;
  std::condition_variable tones_done_;
  int playing_ = 0;
};

}  // namespace

std::shared_ptr<AudioSource> MakePortAudioSource() { return std::make_shared<PortAudioSource>(); }

}  // namespace talvex::audio
