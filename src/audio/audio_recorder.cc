#include "audio/audio_recorder.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.h"

namespace talvex::audio {
namespace {

constexpr std::chrono::milliseconds kCommandWait{100};
// How long Start waits for the device to open and its stream to run. Opening a device through
// ALSA or a sound server takes well under a second; a device that hangs longer counts as failed.
constexpr std::chrono::seconds kStartWait{5};
// How long Stop waits for the capture thread to release its stream. A release takes a fraction of
// a second; one that takes longer is stuck in the library (a sound server that died mid-transfer
// can leave its client deadlocked for good), and the recording must end all the same.
constexpr std::chrono::seconds kStopWait{2};
// A rate of 0 would make every later duration and resampling step meaningless.
constexpr std::string_view kZeroRateText = "the device reports a sample rate of 0 Hz";

void SetFlag(Guarded<bool>& flag, bool value) { *flag.Lock() = value; }

// How the capture thread's start went: it reports once, when its stream runs or when it gave up.
class StartSignal {
 public:
  void Report(std::optional<std::string> failure) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }
  // The failure text, nullopt once the stream runs; "" when nothing was reported in time.
  std::optional<std::string> Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return done_; })) return std::string();
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

// Set by a capture thread as its very last step, so that Stop can wait for it with a deadline.
class CaptureEnd {
 public:
  void Report() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

namespace {

struct CaptureShared {
  std::shared_ptr<StartSignal> started;
  std::shared_ptr<AudioSource> source;
  std::shared_ptr<Guarded<bool>> recording;
  std::shared_ptr<Guarded<std::uint32_t>> sample_rate;
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<StreamFailure> failure;
  std::shared_ptr<Guarded<StreamLostListener>> on_lost;
};

// A capture's running stream and the device it runs on.
struct OpenCapture {
  std::unique_ptr<InputDevice> device;
  std::unique_ptr<InputStream> stream;
};

// One try at the default input: its format, a stream built on it and started. Fails with the
// text that the capture thread logs and reports ("No input device available", "Failed to get
// input config: ..."); `kept` tells whether the device came from a kept look at the devices.
Result<OpenCapture> TryOpenCapture(const CaptureShared& shared, bool& kept) {
  auto& console = log::Console(log::kAudio);
  OpenCapture open;
  open.device = shared.source->DefaultInputDevice();
  kept = open.device && open.device->FromKeptScan();
  if (!open.device) return Fail("No input device available");
  auto config = open.device->DefaultInputConfig();
  if (config && config->sample_rate == 0) config = Fail(std::string(kZeroRateText));
  if (!config) return Fail("Failed to get input config: {}", config.error().text());
  *shared.sample_rate->Lock() = config->sample_rate;
  console.info("Audio config: {}Hz, {} channels", config->sample_rate, config->channels);

  const std::size_t channels = config->channels;
  auto on_data = [recording = shared.recording, samples = shared.samples,
                  channels](std::span<const float> block) {
    OnAudioData(block, *recording, *samples, channels);
  };
  auto on_error = [failure = shared.failure, on_lost = shared.on_lost](const std::string& text) {
    log::Console(log::kAudio).error("Audio stream error: {}", text);
    {
      auto first = failure->Lock();
      if (first->has_value()) return;
      *first = text;
    }
    // Told under its lock, so that a Stop that clears it never races a call in progress.
    auto listener = on_lost->Lock();
    if (*listener) std::exchange(*listener, nullptr)(text);
  };
  auto stream = open.device->BuildInputStream(*config, std::move(on_data), std::move(on_error));
  if (!stream) return Fail("Failed to build input stream: {}", stream.error().text());
  if (auto started = (*stream)->Start(); !started) {
    stream->reset();
    return Fail("Failed to start audio stream: {}", started.error().text());
  }
  open.stream = std::move(*stream);
  return open;
}

// The capture's stream, running. A device from a kept look at the devices that fails is tried
// once more, after the source has looked again: it may have gone, or its sound server restarted,
// since that look.
Result<OpenCapture> OpenDefaultCapture(const CaptureShared& shared) {
  bool kept = false;
  auto open = TryOpenCapture(shared, kept);
  if (open || !kept) return open;
  log::Console(log::kAudio)
      .info("Audio device from the kept device list failed ({}); looking again",
            open.error().text());
  return TryOpenCapture(shared, kept);
}

// The capture thread: opens the default input, runs the stream until Stop arrives or the channel
// is disconnected, then releases everything. Every failure ends the thread with the recording
// flag cleared and a console record.
void CaptureThreadMain(CommandReceiver receiver, const CaptureShared& shared) {
  auto& console = log::Console(log::kAudio);
  auto open = OpenDefaultCapture(shared);
  if (!open) {
    console.error("{}", open.error().text());
    SetFlag(*shared.recording, false);
    shared.started->Report(open.error().text());
    return;
  }
  std::unique_ptr<InputDevice> device = std::move(open->device);
  std::unique_ptr<InputStream> stream = std::move(open->stream);
  console.info("Audio recording started");
  shared.started->Report(std::nullopt);

  for (;;) {
    AudioCommand command{};
    const ReceiveStatus status = receiver.Receive(kCommandWait, command);
    if (status == ReceiveStatus::kCommand) {
      console.info("Audio recording stopped");
      break;
    }
    if (status == ReceiveStatus::kDisconnected) {
      console.warn("Audio command channel disconnected");
      break;
    }
    stream->Watch();
  }
  // Clear the flag first, so that a block arriving while the stream is released is dropped.
  SetFlag(*shared.recording, false);
  stream.reset();
  device.reset();
}

}  // namespace

void OnAudioData(std::span<const float> block, Guarded<bool>& recording, SampleBuffer& samples,
                 std::size_t channels) {
  {
    auto flag = recording.Lock();
    if (!*flag) return;
  }
  if (channels < 2) {
    auto buffer = samples.Lock();
    buffer->insert(buffer->end(), block.begin(), block.end());
    return;
  }
  const float divisor = static_cast<float>(channels);
  std::vector<float> mono;
  mono.reserve((block.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t end = std::min(block.size(), start + channels);
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += block[i];
    mono.push_back(sum / divisor);
  }
  auto buffer = samples.Lock();
  buffer->insert(buffer->end(), mono.begin(), mono.end());
}

Result<std::thread> LaunchThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::exception& e) {
    return Fail(std::string(e.what()));
  }
}

AudioRecorder::AudioRecorder(std::shared_ptr<AudioSource> source, ThreadLauncher launcher)
    : source_(std::move(source)),
      launcher_(std::move(launcher)),
      samples_(std::make_shared<SampleBuffer>()),
      sample_rate_(std::make_shared<Guarded<std::uint32_t>>(kInitialSampleRate)),
      recording_(std::make_shared<Guarded<bool>>(false)),
      failure_(std::make_shared<StreamFailure>()),
      on_lost_(std::make_shared<Guarded<StreamLostListener>>()) {}

AudioRecorder::~AudioRecorder() {
  *on_lost_->Lock() = nullptr;
  command_sender_.reset();  // a running capture thread sees the disconnect and ends by itself
  if (capture_thread_ && capture_thread_->joinable()) capture_thread_->detach();
}

Result<void> AudioRecorder::Start(StreamLostListener on_lost) {
  CommandChannel channel = MakeCommandChannel();
  // A fresh buffer and flag per capture: a previous capture thread that has not noticed its
  // closed channel yet can neither clear this recording's flag nor append to its buffer.
  auto samples = std::make_shared<SampleBuffer>();
  auto recording = std::make_shared<Guarded<bool>>(true);
  std::swap(samples_, samples);
  std::swap(recording_, recording);
  failure_ = std::make_shared<StreamFailure>();
  *on_lost_->Lock() = nullptr;  // the previous capture's
  on_lost_ = std::make_shared<Guarded<StreamLostListener>>(std::move(on_lost));
  auto started = std::make_shared<StartSignal>();
  auto ended = std::make_shared<CaptureEnd>();
  CaptureShared shared{started, source_, recording_, sample_rate_, samples_, failure_, on_lost_};
  auto thread =
      launcher_([receiver = std::make_shared<CommandReceiver>(std::move(channel.receiver)),
                 shared = std::move(shared), recording = recording_, started, ended]() mutable {
        try {
          CaptureThreadMain(std::move(*receiver), shared);
        } catch (const std::exception& e) {
          log::Console(log::kAudio).error("Capture thread failed: {}", e.what());
          SetFlag(*recording, false);
          started->Report(fmt::format("Capture thread failed: {}", e.what()));
        } catch (...) {
          log::Console(log::kAudio).error("Capture thread failed");
          SetFlag(*recording, false);
          started->Report("Capture thread failed");
        }
        ended->Report();
      });
  if (!thread) {
    SetFlag(*recording_, false);
    return Fail("Failed to start recording: {}", thread.error().text());
  }
  SetFlag(*recording, false);  // the previous capture's flag
  command_sender_.reset();
  command_sender_.emplace(std::move(channel.sender));
  if (capture_thread_ && capture_thread_->joinable()) capture_thread_->detach();
  capture_thread_ = std::move(*thread);
  capture_ended_ = std::move(ended);

  // A device that cannot be opened fails the start, so that nobody is told "recording" while
  // nothing is recorded.
  auto failure = started->Wait(kStartWait);
  if (!failure) return Ok();
  if (failure->empty()) {
    // The thread is stuck in the library: let it go; it ends itself once it sees the closed
    // channel.
    command_sender_.reset();
    capture_thread_->detach();
    capture_thread_.reset();
    capture_ended_.reset();
    SetFlag(*recording_, false);
    return Fail("Failed to start recording: the input device did not start within {} s",
                kStartWait.count());
  }
  command_sender_.reset();
  EndCaptureThread();  // it has reported its failure and is releasing the library
  return Fail("Failed to start recording: {}", *failure);
}

std::vector<float> AudioRecorder::Stop() {
  *on_lost_->Lock() = nullptr;
  if (command_sender_) {
    (void)command_sender_->Send(AudioCommand::kStop);  // the thread may have ended by itself
    command_sender_.reset();
  }
  const bool abandoned = !EndCaptureThread();
  SetFlag(*recording_, false);
  // The samples are handed over whole rather than copied, which leaves the buffer empty.
  std::vector<float> taken = std::move(*samples_->Lock());
  samples_->Lock()->clear();
  // A block that the left-behind stream was handing over as the flag fell lands in the old buffer,
  // never in the next stop's result.
  if (abandoned) samples_ = std::make_shared<SampleBuffer>();
  return taken;
}

bool AudioRecorder::EndCaptureThread() {
  if (!capture_thread_) return true;
  bool ended = true;
  if (!capture_ended_ || capture_ended_->Wait(kStopWait)) {
    if (capture_thread_->joinable()) capture_thread_->join();
  } else {
    // The thread is stuck releasing the library: it is left behind with the buffer it writes to.
    log::Console(log::kAudio)
        .warn("Audio capture did not end within {} s; leaving it behind", kStopWait.count());
    capture_thread_->detach();
    ended = false;
  }
  capture_thread_.reset();
  capture_ended_.reset();
  return ended;
}

std::uint32_t AudioRecorder::SampleRate() { return *sample_rate_->Lock(); }

std::optional<std::string> AudioRecorder::StreamError() { return *failure_->Lock(); }

}  // namespace talvex::audio
