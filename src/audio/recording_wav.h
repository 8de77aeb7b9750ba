// The WAV recording form: one channel, 16 000 Hz, signed 16-bit PCM, a 44-byte RIFF header.
// Stored recordings and the recogniser's input file use it. Pure functions and blocking file
// calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace talvex::audio {

inline constexpr std::uint32_t kRecordingRate = 16000;

// Linear interpolation to 16 000 Hz: a copy at 16 000 Hz, else floor(count * 16000 / rate)
// samples, the last input sample repeated where the interpolation would reach past the end.
// A rate of 0 gives no samples.
std::vector<float> ResampleTo16k(std::span<const float> samples, std::uint32_t rate);

// x * 32767 clamped to -32768 .. 32767 and truncated toward zero (in 32-bit float).
std::int16_t ToPcm16(float sample);

// Writes `samples` (already at 16 000 Hz) to `path` in the recording form, replacing a file of
// that name. Fails with "Failed to create WAV file: {}", "Failed to write sample: {}" or
// "Failed to finalize WAV file: {}" and the system's text; a write failure leaves the samples
// written so far with a completed header.
Result<void> WriteRecordingWav(const std::filesystem::path& path, std::span<const float> samples);

// A WAV file opened for reading.
class WavReader {
 public:
  ~WavReader();
  WavReader(WavReader&&) noexcept;
  WavReader& operator=(WavReader&&) = delete;

  // Opens `path`; fails with the reader's text.
  static Result<WavReader> Open(const std::filesystem::path& path);

  // Every sample in order as a signed 16-bit value divided by 32768 (channel count and rate are
  // not looked at); fails with the reader's text at the first read error.
  Result<std::vector<float>> ReadSamples();

 private:
  struct File;
  explicit WavReader(std::unique_ptr<File> file);
  std::unique_ptr<File> file_;
};

}  // namespace talvex::audio
