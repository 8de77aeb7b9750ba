// FirstBlockClock: wraps an audio source and notes when the first block of a capture arrives,
// so that the length of a capture can be held against the time that the stream really delivered.
#pragma once

#include <chrono>
#include <condition_variable>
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
  bool WaitForFirstBlock(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return first_.has_value(); });
  }
  std::chrono::steady_clock::time_point first() {
    std::lock_guard lock(mutex_);
    return *first_;
  }

 private:
  class Device final : public audio::InputDevice {
   public:
    Device(std::unique_ptr<audio::InputDevice> inner, FirstBlockClock* clock)
        : inner_(std::move(inner)), clock_(clock) {}
    Result<audio::InputConfig> DefaultInputConfig() override { return inner_->DefaultInputConfig(); }
    Result<std::unique_ptr<audio::InputStream>> BuildInputStream(const audio::InputConfig& config,
                                                          audio::DataCallback on_data,
                                                          audio::ErrorCallback on_error) override {
      return inner_->BuildInputStream(
          config,
          [clock = clock_, on_data = std::move(on_data)](std::span<const float> block) {
            clock->Note();
            on_data(block);
          },
          std::move(on_error));
    }

   private:
    std::unique_ptr<audio::InputDevice> inner_;
    FirstBlockClock* clock_;
  };

  void Note() {
    std::lock_guard lock(mutex_);
    if (!first_) {
      first_ = std::chrono::steady_clock::now();
      arrived_.notify_all();
    }
  }

  std::shared_ptr<audio::AudioSource> inner_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::chrono::steady_clock::time_point> first_;
};

}  // namespace talvex::testing
