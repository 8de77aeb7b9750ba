// FakeAudioSource: a microphone for tests and the test host.
//
// Each capture asks for the default device; what it gets is set by SetBehaviour (no device, a
// format that cannot be read, a stream that cannot be built or started, a device from a kept
// look at the devices), or by SetBehaviours for one request after the other. A running stream gets
// its blocks from Deliver (on the caller's thread, standing in for the library's stream thread)
// or from a feed set with SetFeed, played in real time in 10 ms blocks by a thread of the stream;
// a listener set with OnFeedPlayed hears each time a stream has been handed the whole feed.
// Tones are recorded, not played. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_source.h"
#include "base/result.h"

namespace talvex::testing {

class FakeAudioSource final : public audio::AudioSource,
                              public std::enable_shared_from_this<FakeAudioSource> {
 public:
  struct Behaviour {
    bool has_device = true;
    audio::InputConfig config{48000, 1};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    // Releasing the stream blocks until UnblockReleases, like a library deadlocked on a dead
    // sound server.
    bool release_blocks = false;
    // The device says it comes from a look at the devices kept from an earlier capture.
    bool from_kept_scan = false;
  };
  struct Tone {
    std::uint32_t frequency_hz;
    std::uint32_t duration_ms;
    bool operator==(const Tone&) const = default;
  };

  void SetBehaviour(Behaviour behaviour);
  // The first device request gets the first behaviour, the next one the next, and every request
  // after the last one the last.
  void SetBehaviours(std::vector<Behaviour> in_turn);
  // Interleaved samples in the behaviour's format, played by every stream that starts later.
  void SetFeed(std::vector<float> interleaved);
  // Called on the stream's feeding thread once the stream's data callback has had every sample
  // of the feed, with the stream's number (1 for the first stream started since the source was
  // made) and the number of frames played. A stream stopped earlier calls nothing.
  using FeedPlayed = std::function<void(int stream, std::size_t frames)>;
  void OnFeedPlayed(FeedPlayed listener);

  // Hands a block to the running stream's data callback; false when no stream runs.
  bool Deliver(const std::vector<float>& block);
  // Reports a stream error through the running stream's error callback.
  bool FailStream(const std::string& text);
  // Waits until a stream has started (counting from the last call); false on time-out.
  bool WaitForStreamStarted(std::chrono::milliseconds timeout);
  // Waits until no stream is open; false on time-out.
  bool WaitForNoOpenStream(std::chrono::milliseconds timeout);
  // True once every sample of the feed has been delivered to the stream that started last.
  bool WaitForFeedPlayed(std::chrono::milliseconds timeout);
  // Lets every blocked release (Behaviour::release_blocks) go on, now and later.
  void UnblockReleases();

  int device_requests() const;
  int open_streams() const;
  int prepare_calls() const;
  std::vector<Tone> tones() const;

  std::unique_ptr<audio::InputDevice> DefaultInputDevice() override;
  void Prepare() override;
  void PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) override;

  // Internal, for the fake's device and stream.
  struct StreamHooks;

 private:
  friend class FakeInputDevice;
  friend class FakeInputStream;
  // Runs `call` on the running stream's hooks while the stream lives; false when none does.
  bool WithLiveStream(const std::function<void(StreamHooks&)>& call);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Behaviour> behaviours_{Behaviour{}};  // the first is the next request's
  std::vector<float> feed_;
  FeedPlayed feed_played_listener_;
  int device_requests_ = 0;
  int prepare_calls_ = 0;
  int open_streams_ = 0;
  int started_streams_ = 0;
  int started_seen_ = 0;
  bool feed_played_ = false;
  bool releases_unblocked_ = false;
  std::vector<Tone> tones_;
  std::shared_ptr<StreamHooks> running_;  // the stream that started last
};

// A WAV file's samples (interleaved) and format, read with libsndfile.
struct WavClip {
  audio::InputConfig config;
  std::vector<float> interleaved;
};
Result<WavClip> LoadWavClip(const std::filesystem::path& path);

// A fake microphone that plays `path` in real time: the test host's --audio-wav.
Result<std::shared_ptr<FakeAudioSource>> MakeWavAudioSource(const std::filesystem::path& path);

}  // namespace talvex::testing
