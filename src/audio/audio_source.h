// AudioSource: what the capture thread needs of the audio library, one operation at a time, so
// that tests can replace the microphone. The real source is PortAudio (portaudio_source.h).
//
// Ownership: an AudioSource is shared (std::shared_ptr) by the recorder and every capture thread
// it started, so it lives as long as the last capture. Devices and streams are owned by the
// capture thread that opened them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace talvex::audio {

// A device's default input format.
struct InputConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::size_t channels = 0;
};

// Receives one block of interleaved 32-bit float samples. Runs on the library's stream thread.
using DataCallback = std::function<void(std::span<const float> block)>;
// Receives the text of a stream error. May run on any thread.
using ErrorCallback = std::function<void(const std::string& text)>;

// A built input stream. Destroying it releases the stream, which ends capture at once (it never
// waits for the device to drain).
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering blocks; fails with the library's text.
  [[nodiscard]] virtual Result<void> Start() = 0;
  // Called by the capture thread each time it wakes (every 100 ms). Libraries without an error
  // callback check the stream's health here and report a failure through the error callback.
  virtual void Watch() {}
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // True when the device comes from a look at the devices kept from before this capture: one of
  // its failures may then be a change since (a device unplugged, a sound server restarted), after
  // which the source looks again. False for a device found just now.
  virtual bool FromKeptScan() const { return false; }
  // The default input format; fails with the library's text.
  [[nodiscard]] virtual Result<InputConfig> DefaultInputConfig() = 0;
  // Builds a 32-bit float input stream with the given format and the library's default buffer
  // size; fails with the library's text.
  [[nodiscard]] virtual Result<std::unique_ptr<InputStream>> BuildInputStream(
      const InputConfig& config, DataCallback on_data, ErrorCallback on_error) = 0;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // The default input device of the default host, or null when there is none. Any thread.
  virtual std::unique_ptr<InputDevice> DefaultInputDevice() = 0;
  // Gets ready for the first capture in the background (a library that looks at the devices
  // once does so now, so that the first recording's start does not wait for it). Returns at
  // once; does nothing when there is nothing to prepare. Any thread.
  virtual void Prepare() {}
  // Plays a sine tone on the default output. Never blocks the caller and never reports a
  // failure. Any thread.
  virtual void PlayTone(std::uint32_t frequency_hz, std::uint32_t duration_ms) = 0;
};

}  // namespace talvex::audio
