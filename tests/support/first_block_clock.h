// FirstBlockClock: wraps an audio source and notes when the first block of a capture arrives,
// so that the length of a capture can be held against the time that the stream really delivered,
// and how much audio the stream has delivered since, so that a test can wait until the capture
// has caught up with a moment (the end of what it played, say) instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/audio_source.h"

namespace talvex::testing {

class FirstBlockClock final : public audio::AudioSource {
 public:
  explicit FirstBlockClock(std::shared_ptr<audio::AudioSource> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<audio::InputDevice> DefaultInputDevice() override {
    auto device = inner_->DefaultInputDevice();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), this);
  }
  void PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) override {
    inner_->PlayTone(frequency_hz, duration_ms);
  }
  void Prepare() override { inner_->Prepare(); }
  bool WaitForFirstBlock(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return first_.has_value(); });
  }
  std::chrono::steady_clock::time_point first() {
    std::lock_guard lock(mutex_);
    return *first_;
  }
  // Waits up to `timeout` until the stream has delivered as much audio as there is from its
  // first block to `moment`: a source that renders in real time has then captured whatever was
  // played until then. False when the stream fell short.
  bool WaitForCaptureOf(std::chrono::steady_clock::time_point moment,
                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      if (!first_ || rate_ == 0) return false;
      const auto wanted = std::chrono::duration<double>(moment - *first_).count();
      return static_cast<double>(frames_) / rate_ >= wanted;
    });
  }

 private:
  class Device final : public audio::InputDevice {
   public:
    Device(std::unique_ptr<audio::InputDevice> inner, FirstBlockClock* clock)
        : inner_(std::move(inner)), clock_(clock) {}
    bool FromKeptScan() const override { return inner_->FromKeptScan(); }
    Result<audio::InputConfig> DefaultInputConfig() override {
      return inner_->DefaultInputConfig();
    }
    Result<std::unique_ptr<audio::InputStream>> BuildInputStream(
        const audio::InputConfig& config, audio::DataCallback on_data,
        audio::ErrorCallback on_error) override {
      clock_->Begin(config);
      return inner_->BuildInputStream(
          config,
          [clock = clock_, on_data = std::move(on_data)](std::span<const float> block) {
            clock->Note(block.size());
            on_data(block);
          },
          std::move(on_error));
    }

   private:
    std::unique_ptr<audio::InputDevice> inner_;
    FirstBlockClock* clock_;
  };

  void Begin(const audio::InputConfig& config) {
    std::lock_guard lock(mutex_);
    rate_ = config.sample_rate;
    channels_ = config.channels == 0 ? 1 : config.channels;
    frames_ = 0;
    first_.reset();
  }
  void Note(std::size_t samples) {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = std::chrono::steady_clock::now();
    frames_ += samples / channels_;
    arrived_.notify_all();
  }

  std::shared_ptr<audio::AudioSource> inner_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::uint32_t rate_ = 0;
  std::size_t channels_ = 1;
  std::size_t frames_ = 0;
};

}  // namespace talvex::testing
