#include "audio/recording_wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/file_write.h"
#include "base/os_error.h"
#include "base/scoped_fd.h"
#include "base/shared_library.h"

namespace talvex::audio {
namespace {

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, 44> Header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  PutLe(h.data() + 4, 36 + data_bytes, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  PutLe(h.data() + 16, 16, 4);  // fmt chunk size
  PutLe(h.data() + 20, 1, 2);   // PCM
  PutLe(h.data() + 22, 1, 2);   // one channel
  PutLe(h.data() + 24, kRecordingRate, 4);
  PutLe(h.data() + 28, kRecordingRate * 2, 4);  // bytes per second
  PutLe(h.data() + 32, 2, 2);                   // bytes per frame
  PutLe(h.data() + 34, 16, 2);                  // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  PutLe(h.data() + 40, data_bytes, 4);
  return h;
}

// Recordings are written in pieces of this size.
constexpr std::size_t kWriteChunkBytes = 1 << 20;

// libsndfile, opened with the first file read: the library and its codecs (FLAC, Vorbis, Opus,
// MPEG) stay out of a program that has not read one.
struct SndFile {
  decltype(&sf_open) open;
  decltype(&sf_close) close;
  decltype(&sf_read_short) read_short;
  decltype(&sf_error) error;
  decltype(&sf_strerror) strerror;
};

// The library, opened once for the process, or why it could not be. Any thread.
const Result<const SndFile*>& LoadSndFile() {
  return LoadOnce<SndFile>("libsndfile.so.1",
                           [](const SharedLibrary& library, SndFile& sndfile) -> Result<void> {
                             RETURN_IF_ERROR(library.Bind(sndfile.open, "sf_open"));
                             RETURN_IF_ERROR(library.Bind(sndfile.close, "sf_close"));
                             RETURN_IF_ERROR(library.Bind(sndfile.read_short, "sf_read_short"));
                             RETURN_IF_ERROR(library.Bind(sndfile.error, "sf_error"));
                             RETURN_IF_ERROR(library.Bind(sndfile.strerror, "sf_strerror"));
                             return Ok();
                           });
}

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
    // position is never negative, so truncation is its floor (and needs no call to floor()).
    const auto k = std::min(static_cast<std::size_t>(position), last);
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("Failed to create WAV file: {}", OsErrorText(errno));
  ScopedFd file(fd);
  // The header goes out with the final sizes in front of the first samples, and the samples in
  // large pieces: a recording costs a few writes, not one per small block.
  const std::uint64_t data_bytes = std::uint64_t{2} * samples.size();
  const auto header = Header(static_cast<std::uint32_t>(data_bytes));
  std::vector<std::uint8_t> chunk(header.size() +
                                  std::min<std::uint64_t>(kWriteChunkBytes, data_bytes));
  std::copy(header.begin(), header.end(), chunk.begin());
  std::size_t prefix = header.size();  // header bytes still in front of the samples
  std::uint64_t written = 0;           // sample bytes on disk
  std::size_t begin = 0;
  do {
    const std::size_t count = std::min((chunk.size() - prefix) / 2, samples.size() - begin);
    std::uint8_t* out = chunk.data() + prefix;
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = static_cast<std::uint16_t>(ToPcm16(samples[begin + i]));
      out[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
      out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    const std::size_t size = prefix + 2 * count;
    if (auto all = WriteAll(fd, std::as_bytes(std::span(chunk.data(), size))); !all) {
      const std::string error = OsErrorText(all.error().os_error);
      const std::size_t done = all.error().written;
      written += done > prefix ? done - prefix : 0;
      // The header is completed for what was written.
      const auto partial = Header(static_cast<std::uint32_t>(written & ~std::uint64_t{1}));
      (void)::pwrite(fd, partial.data(), partial.size(), 0);
      return Fail("Failed to write sample: {}", error);
    }
    written += 2 * count;
    begin += count;
    prefix = 0;
  } while (begin < samples.size());
  if (!file.Close()) return Fail("Failed to finalize WAV file: {}", OsErrorText(errno));
  return Ok();
}

struct WavReader::File {
  const SndFile* library = nullptr;
  SNDFILE* handle = nullptr;
  ~File() {
    if (handle) library->close(handle);
  }
};

WavReader::WavReader(std::unique_ptr<File> file) : file_(std::move(file)) {}
WavReader::~WavReader() = default;
WavReader::WavReader(WavReader&&) noexcept = default;

Result<WavReader> WavReader::Open(const std::filesystem::path& path) {
  const auto& loaded = LoadSndFile();
  if (!loaded) return tl::unexpected(loaded.error());
  const SndFile* library = *loaded;
  SF_INFO info{};
  SNDFILE* handle = library->open(path.c_str(), SFM_READ, &info);
  if (!handle) return Fail(std::string(library->strerror(nullptr)));
  auto file = std::make_unique<File>();
  file->library = library;
  file->handle = handle;
  return WavReader(std::move(file));
}

Result<std::vector<float>> WavReader::ReadSamples() {
  std::vector<float> out;
  std::array<short, 8192> buffer;
  while (true) {
    const SndFile& library = *file_->library;
    const sf_count_t n = library.read_short(file_->handle, buffer.data(), buffer.size());
    if (n < 0 || library.error(file_->handle) != SF_ERR_NO_ERROR) {
      return Fail(std::string(library.strerror(file_->handle)));
    }
    for (sf_count_t i = 0; i < n; ++i) out.push_back(static_cast<float>(buffer[i]) / 32768.0f);
    if (n < static_cast<sf_count_t>(buffer.size())) break;
  }
  return out;
}

}  // namespace talvex::audio
