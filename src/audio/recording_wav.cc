#include "audio/recording_wav.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace talvex::audio {
namespace {

std::string OsErrorText(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, 44> Header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  PutLe(h.data() + 4, 36 + data_bytes, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  PutLe(h.data() + 16, 16, 4);               // fmt chunk size
  PutLe(h.data() + 20, 1, 2);                // PCM
  PutLe(h.data() + 22, 1, 2);                // one channel
  PutLe(h.data() + 24, kRecordingRate, 4);
  PutLe(h.data() + 28, kRecordingRate * 2, 4);  // bytes per second
  PutLe(h.data() + 32, 2, 2);                // bytes per frame
  PutLe(h.data() + 34, 16, 2);               // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  PutLe(h.data() + 40, data_bytes, 4);
  return h;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

std::vector<float> ResampleTo16k(std::span<const float> samples, std::uint32_t rate) {
  if (rate == kRecordingRate) return {samples.begin(), samples.end()};
  if (rate == 0 || samples.empty()) return {};
  const double ratio = 16000.0 / static_cast<double>(rate);
  const auto length = static_cast<std::size_t>(static_cast<double>(samples.size()) * ratio);
  std::vector<float> out;
  out.reserve(length);
  const std::size_t last = samples.size() - 1;
  for (std::size_t i = 0; i < length; ++i) {
    const double position = static_cast<double>(i) / ratio;
    const auto k = std::min(static_cast<std::size_t>(std::floor(position)), last);
    const std::size_t k2 = std::min(k + 1, last);
    const auto f = static_cast<float>(position - static_cast<double>(k));
    out.push_back((1.0f - f) * samples[k] + f * samples[k2]);
  }
  return out;
}

std::int16_t ToPcm16(float sample) {
  float scaled = sample * 32767.0f;
  if (std::isnan(scaled)) return 0;
  scaled = std::clamp(scaled, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

Result<void> WriteRecordingWav(const std::filesystem::path& path, std::span<const float> samples) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return Fail("Failed to create WAV file: {}", OsErrorText(errno));
  auto header = Header(0);
  if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) {
    return Fail("Failed to create WAV file: {}", OsErrorText(errno));
  }
  std::uint32_t written = 0;
  std::optional<std::string> write_error;
  std::array<std::uint8_t, 8192> chunk;
  std::size_t fill = 0;
  auto flush = [&]() -> bool {
    if (fill == 0) return true;
    if (std::fwrite(chunk.data(), 1, fill, file.get()) != fill) return false;
    written += static_cast<std::uint32_t>(fill);
    fill = 0;
    return true;
  };
  for (float sample : samples) {
    const auto value = static_cast<std::uint16_t>(ToPcm16(sample));
    chunk[fill++] = static_cast<std::uint8_t>(value & 0xFF);
    chunk[fill++] = static_cast<std::uint8_t>(value >> 8);
    if (fill == chunk.size() && !flush()) {
      write_error = OsErrorText(errno);
      break;
    }
  }
  if (!write_error && !flush()) write_error = OsErrorText(errno);
  // The header is completed for what was written, also after a failed write.
  header = Header(written);
  const bool finalized = std::fflush(file.get()) == 0 && std::fseek(file.get(), 0, SEEK_SET) == 0 &&
                         std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  const int finalize_errno = errno;
  const bool closed = std::fclose(file.release()) == 0;
  if (write_error) return Fail("Failed to write sample: {}", *write_error);
  if (!finalized || !closed) return Fail("Failed to finalize WAV file: {}", OsErrorText(finalized ? errno : finalize_errno));
  return Ok();
}

struct WavReader::File {
  SNDFILE* handle = nullptr;
  ~File() {
    if (handle) sf_close(handle);
  }
};

WavReader::WavReader(std::unique_ptr<File> file) : file_(std::move(file)) {}
WavReader::~WavReader() = default;
WavReader::WavReader(WavReader&&) noexcept = default;

Result<WavReader> WavReader::Open(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
  if (!handle) return Fail(std::string(sf_strerror(nullptr)));
  auto file = std::make_unique<File>();
  file->handle = handle;
  return WavReader(std::move(file));
}

Result<std::vector<float>> WavReader::ReadSamples() {
  std::vector<float> out;
  std::array<short, 8192> buffer;
  while (true) {
    const sf_count_t n = sf_read_short(file_->handle, buffer.data(), buffer.size());
    if (n < 0 || sf_error(file_->handle) != SF_ERR_NO_ERROR) {
      return Fail(std::string(sf_strerror(file_->handle)));
    }
    for (sf_count_t i = 0; i < n; ++i) out.push_back(static_cast<float>(buffer[i]) / 32768.0f);
    if (n < static_cast<sf_count_t>(buffer.size())) break;
  }
  return out;
}

}  // namespace talvex::audio
