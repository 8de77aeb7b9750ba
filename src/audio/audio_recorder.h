// AudioRecorder: records the default microphone while a dictation lasts.
//
// The recorder is a control object kept from one dictation to the next. Each Start creates a
// fresh command channel and a new capture thread, which opens the default input device in its
// default format, runs a 32-bit float input stream and appends the samples, mixed down to one
// channel, to a buffer shared with the recorder. Stop ends the thread and hands the samples over.
//
// Threads: Start, Stop and SampleRate are called by the command thread (under the is-recording
// lock of the application state); the capture thread and the library's stream thread share the
// three values below, each behind its own lock, never two at once. Device failures are written to
// the console log (target talvex_lib::audio) by the capture thread; one that keeps the stream
// from running fails Start, so a recording never runs on a device that could not be opened, and
// one that fails while the stream runs is kept for StreamError, so that the recording ends as a
// failure. A device that the source kept from an earlier look at the devices (InputDevice::
// FromKeptScan) and that fails to open is tried once more on what the source finds then.
//
// Destroying a recorder while it captures disconnects the channel; the capture thread notices
// within its 100 ms wait, releases the stream and ends on its own. Nobody waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_source.h"
#include "audio/command_channel.h"
#include "base/guarded.h"
#include "base/result.h"

namespace talvex::audio {

class CaptureEnd;

inline constexpr std::uint32_t kInitialSampleRate = 16000;

using SampleBuffer = Guarded<std::vector<float>>;
// The text of the first stream error of one capture, if its stream failed.
using StreamFailure = Guarded<std::optional<std::string>>;
// Told the text of a capture's first stream error the moment the stream reports it, on the
// thread that reports it (the capture thread, or the library's). It must not wait for the
// recorder.
using StreamLostListener = std::function<void(const std::string& error)>;

// The data callback: drops the block unless `recording` is set, else appends it to `samples`,
// mixed down to one channel when `channels` is 2 or more (each frame's samples added in order and
// divided by the channel count, a shorter last frame included). Stream thread.
void OnAudioData(std::span<const float> block, Guarded<bool>& recording, SampleBuffer& samples,
                 std::size_t channels);

// Starts a thread running `body`; fails with the system's text. Replaceable for tests.
using ThreadLauncher = std::function<Result<std::thread>(std::function<void()> body)>;
Result<std::thread> LaunchThread(std::function<void()> body);

class AudioRecorder {
 public:
  explicit AudioRecorder(std::shared_ptr<AudioSource> source,
                         ThreadLauncher launcher = LaunchThread);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // New channel, empty buffer, recording flag set, new capture thread, and waits (at most 5 s)
  // until that thread's stream runs. The previous channel and thread handle are dropped without
  // waiting, and the previous capture can no longer add samples. Fails with
  // "Failed to start recording: {}" when no thread can be created or the device cannot be
  // opened, read or started (the capture thread's error text); the recorder is then idle again.
  // `on_lost` hears this capture's first stream error, at most once, and never once Stop has
  // begun or the recorder is gone.
  [[nodiscard]] Result<void> Start(StreamLostListener on_lost = {});

  // Sends Stop (a failed send is ignored), waits for the capture thread, clears the recording
  // flag and returns the samples, leaving the buffer empty. Returns the buffer's present content
  // (empty after an earlier stop) when nothing is capturing. Never fails. The wait is bounded
  // (2 s): a thread stuck in the library while it releases its stream is left behind with a
  // warning, and the samples captured until then are returned.
  std::vector<float> Stop();

  // The capture rate in Hz: 16000 until a capture thread has read a device's default format,
  // then the rate of the last format read.
  std::uint32_t SampleRate();

  // The text of the first error that the running or last capture's stream reported (a device
  // unplugged, the sound server gone), or nothing while its stream delivered audio throughout.
  // Read after Stop, it tells a recording that lost its microphone from one that ended well.
  std::optional<std::string> StreamError();

 private:
  // Waits (at most 2 s) for the capture thread to end and joins it, or leaves a stuck one behind
  // with a warning and returns false. True when no thread was running.
  bool EndCaptureThread();

  std::shared_ptr<AudioSource> source_;
  ThreadLauncher launcher_;
  std::optional<CommandSender> command_sender_;
  std::shared_ptr<SampleBuffer> samples_;
  std::shared_ptr<Guarded<std::uint32_t>> sample_rate_;
  std::shared_ptr<Guarded<bool>> recording_;
  std::shared_ptr<StreamFailure> failure_;
  std::shared_ptr<Guarded<StreamLostListener>> on_lost_;
  std::optional<std::thread> capture_thread_;
  std::shared_ptr<CaptureEnd> capture_ended_;  // reported by capture_thread_ as it ends
};

}  // namespace talvex::audio
