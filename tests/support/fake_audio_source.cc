/*
 * Simulates a microphone whose devices and streams succeed, fail or block as set beforehand. The
 * source hands out a device with a copy of the next behaviour and the feed, the device builds a
 * stream, and Start makes that stream the target of Deliver and FailStream. The source's mutex
 * guards its counters and settings, while each stream's hooks have a mutex of their own that is
 * held during callbacks. Waiting methods sleep on one condition variable, which is notified when
 * streams start, finish the feed or close.
 */
#include "support/fake_audio_source.h"

#include <sndfile.h>

#include <atomic>
#include <thread>

namespace talvex::testing {

// Shared by the stream and the source, so it can outlive the stream. `alive` then tells a late
// caller that the callbacks must no longer be used.
struct FakeAudioSource::StreamHooks {
  std::mutex mutex;
  audio::DataCallback on_data;
  audio::ErrorCallback on_error;
  bool alive = true;
};

class FakeInputStream final : public audio::InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioSource> source, audio::InputConfig config,
                  std::optional<std::string> start_error, bool release_blocks,
                  std::vector<float> feed, std::shared_ptr<FakeAudioSource::StreamHooks> hooks)
      : source_(std::move(source)),
        config_(config),
        start_error_(std::move(start_error)),
        release_blocks_(release_blocks),
        feed_(std::move(feed)),
        hooks_(std::move(hooks)) {}

  ~FakeInputStream() override {
    // The wait gives up the source's mutex while it sleeps, so other threads can still use the
    // source and call UnblockReleases.
    if (release_blocks_) {
      std::unique_lock lock(source_->mutex_);
      source_->changed_.wait(lock, [&] { return source_->releases_unblocked_; });
    }
    // The feeder uses this object's members, so it has to end before they are destroyed. It sees
    // the flag after its current sleep or callback.
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    {
      // Taking this mutex waits for a callback in progress on another thread, and none starts
      // afterwards. A stream must therefore not be destroyed from inside its own callback.
      std::lock_guard lock(hooks_->mutex);
      hooks_->alive = false;
    }
    std::lock_guard lock(source_->mutex_);
    --source_->open_streams_;
    source_->changed_.notify_all();
  }

  Result<void> Start() override {
    // A failed start leaves the counters and the running stream as they were, but the stream still
    // counts as open until it is destroyed.
    if (start_error_) return Fail(*start_error_);
    {
      std::lock_guard lock(source_->mutex_);
      number_ = ++source_->started_streams_;
      // An empty feed counts as played at once, so WaitForFeedPlayed doesn't wait for a thread
      // that is never started.
      source_->feed_played_ = feed_.empty();
      source_->running_ = hooks_;
      source_->changed_.notify_all();
    }
    if (!feed_.empty()) feeder_ = std::thread([this] { PlayFeed(); });
    return Ok();
  }

 private:
  void PlayFeed() {
    const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
    // Samples in 10 ms across all channels: 48000 Hz in stereo gives 480 * 2 = 960. The minimums
    // of 1 keep the step above zero.
    const std::size_t block = std::max<std::size_t>(config_.sample_rate / 100, 1) * channels;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < feed_.size(); at += block) {
      // Each block is due 10 ms after the one before it, as a sound card delivers them.
      if (at > 0) {
        // Moves the due time on by a fixed step instead of sleeping 10 ms from now, so time spent
        // in callbacks doesn't add up to a drift.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      if (stop_) return;
      // The last block may be shorter than the others.
      const std::size_t end = std::min(feed_.size(), at + block);
      std::lock_guard lock(hooks_->mutex);
      if (!hooks_->alive) return;
      hooks_->on_data(std::span<const float>(feed_.data() + at, end - at));
    }
    FakeAudioSource::FeedPlayed listener;
    {
      std::lock_guard lock(source_->mutex_);
      // A stream started later has reset the flag for its own feed, so an older one that finishes
      // now must not set it.
      if (source_->running_ == hooks_) source_->feed_played_ = true;
      // Copied so that it can be called without the lock, which leaves the listener free to call
      // the source.
      listener = source_->feed_played_listener_;
      source_->changed_.notify_all();
    }
    if (listener) listener(number_, feed_.size() / channels);
  }

  // Keeps the source alive as long as the stream, whose destructor still needs it.
  std::shared_ptr<FakeAudioSource> source_;
  audio::InputConfig config_;
  std::optional<std::string> start_error_;
  bool release_blocks_;
  std::vector<float> feed_;
  std::shared_ptr<FakeAudioSource::StreamHooks> hooks_;
  int number_ = 0;  // of the streams started on the source, counting from 1
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

class FakeInputDevice final : public audio::InputDevice {
 public:
  // The behaviour and feed are fixed when the device is requested; later changes on the source
  // don't affect this device or its streams.
  FakeInputDevice(std::shared_ptr<FakeAudioSource> source, FakeAudioSource::Behaviour behaviour,
                  std::vector<float> feed)
      : source_(std::move(source)), behaviour_(std::move(behaviour)), feed_(std::move(feed)) {}

  bool FromKeptScan() const override { return behaviour_.from_kept_scan; }

  Result<audio::InputConfig> DefaultInputConfig() override {
    if (behaviour_.config_error) return Fail(*behaviour_.config_error);
    return behaviour_.config;
  }

  Result<std::unique_ptr<audio::InputStream>> BuildInputStream(
      const audio::InputConfig& config, audio::DataCallback on_data,
      audio::ErrorCallback on_error) override {
    if (behaviour_.build_error) return Fail(*behaviour_.build_error);
    auto hooks = std::make_shared<FakeAudioSource::StreamHooks>();
    hooks->on_data = std::move(on_data);
    hooks->on_error = std::move(on_error);
    {
      std::lock_guard lock(source_->mutex_);
      // Balanced by the decrement in the stream's destructor, so streams that were built but never
      // started are counted too.
      ++source_->open_streams_;
    }
    return std::unique_ptr<audio::InputStream>(
        std::make_unique<FakeInputStream>(source_, config, behaviour_.start_error,
                                          behaviour_.release_blocks, feed_, std::move(hooks)));
  }

 private:
  std::shared_ptr<FakeAudioSource> source_;
  FakeAudioSource::Behaviour behaviour_;
  std::vector<float> feed_;
};

void FakeAudioSource::SetBehaviour(Behaviour behaviour) { SetBehaviours({std::move(behaviour)}); }

void FakeAudioSource::SetBehaviours(std::vector<Behaviour> in_turn) {
  // Keeps at least one behaviour in the list, since DefaultInputDevice reads the first without
  // checking.
  if (in_turn.empty()) in_turn.emplace_back();
  std::lock_guard lock(mutex_);
  behaviours_ = std::move(in_turn);
}

void FakeAudioSource::SetFeed(std::vector<float> interleaved) {
  std::lock_guard lock(mutex_);
  feed_ = std::move(interleaved);
}

void FakeAudioSource::OnFeedPlayed(FeedPlayed listener) {
  std::lock_guard lock(mutex_);
  feed_played_listener_ = std::move(listener);
}

std::unique_ptr<audio::InputDevice> FakeAudioSource::DefaultInputDevice() {
  std::lock_guard lock(mutex_);
  ++device_requests_;
  // Copied before the erase below removes it. The last entry is kept: with A and B set, the
  // requests get A, B, B and so on.
  const Behaviour behaviour = behaviours_.front();
  if (behaviours_.size() > 1) behaviours_.erase(behaviours_.begin());
  if (!behaviour.has_device) return nullptr;
  // shared_from_this needs a source that is owned by a shared_ptr, as MakeWavAudioSource creates
  // it.
  return std::make_unique<FakeInputDevice>(shared_from_this(), behaviour, feed_);
}

void FakeAudioSource::Prepare() {
  std::lock_guard lock(mutex_);
  ++prepare_calls_;
}

void FakeAudioSource::PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) {
  std::lock_guard lock(mutex_);
  tones_.push_back({frequency_hz, duration_ms});
}

// Copies the pointer under the source's mutex and releases that before the callback runs, so a
// callback can call the source without deadlock. `running_` stays set after the stream is gone, so
// `alive` decides whether there is anything to call.
bool FakeAudioSource::WithLiveStream(const std::function<void(StreamHooks&)>& call) {
  std::shared_ptr<StreamHooks> hooks;
  {
    std::lock_guard lock(mutex_);
    hooks = running_;
  }
  if (!hooks) return false;
  std::lock_guard lock(hooks->mutex);
  if (!hooks->alive) return false;
  call(*hooks);
  return true;
}

bool FakeAudioSource::Deliver(const std::vector<float>& block) {
  return WithLiveStream([&](StreamHooks& hooks) { hooks.on_data(std::span<const float>(block)); });
}

bool FakeAudioSource::FailStream(const std::string& text) {
  return WithLiveStream([&](StreamHooks& hooks) { hooks.on_error(text); });
}

bool FakeAudioSource::WaitForStreamStarted(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return started_streams_ > started_seen_; })) {
    return false;
  }
  // Takes in every start so far: if two streams started since the last call, this call covers both
  // and the next waits for a third.
  started_seen_ = started_streams_;
  return true;
}

bool FakeAudioSource::WaitForNoOpenStream(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns true at once when no stream has been built yet.
  return changed_.wait_for(lock, timeout, [&] { return open_streams_ == 0; });
}

bool FakeAudioSource::WaitForFeedPlayed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return feed_played_; });
}

void FakeAudioSource::UnblockReleases() {
  std::lock_guard lock(mutex_);
  releases_unblocked_ = true;
  changed_.notify_all();
}

int FakeAudioSource::device_requests() const {
  std::lock_guard lock(mutex_);
  return device_requests_;
}

int FakeAudioSource::prepare_calls() const {
  std::lock_guard lock(mutex_);
  return prepare_calls_;
}

int FakeAudioSource::open_streams() const {
  std::lock_guard lock(mutex_);
  return open_streams_;
}

std::vector<FakeAudioSource::Tone> FakeAudioSource::tones() const {
  std::lock_guard lock(mutex_);
  return tones_;
}

Result<WavClip> LoadWavClip(const std::filesystem::path& path) {
  // libsndfile expects the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // After a failed open there is no handle, so the null argument asks for the library's global
  // error text.
  if (file == nullptr) return Fail("cannot read {}: {}", path.string(), sf_strerror(nullptr));
  WavClip clip;
  clip.config.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  clip.config.channels = static_cast<std::size_t>(info.channels);
  // A frame holds one sample per channel, so 100 stereo frames need 200 floats.
  clip.interleaved.resize(static_cast<std::size_t>(info.frames) * clip.config.channels);
  const sf_count_t read = sf_readf_float(file, clip.interleaved.data(), info.frames);
  sf_close(file);
  // Cuts the buffer to the frames actually read, so a short read doesn't leave silence at the end.
  clip.interleaved.resize(static_cast<std::size_t>(read) * clip.config.channels);
  return clip;
}

Result<std::shared_ptr<FakeAudioSource>> MakeWavAudioSource(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(WavClip clip, LoadWavClip(path));
  auto source = std::make_shared<FakeAudioSource>();
  FakeAudioSource::Behaviour behaviour;
  // The device must report the clip's own format, because the feed is played without conversion.
  behaviour.config = clip.config;
  source->SetBehaviour(behaviour);
  source->SetFeed(std::move(clip.interleaved));
  return source;
}

}  // namespace talvex::testing
