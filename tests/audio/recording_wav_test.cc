/*
 * Tests the path from captured float samples to a 16 kHz, 16-bit WAV file and back. ResampleTo16k
 * and ToPcm16 are checked on their own with small inputs. The file tests then pass samples to
 * WriteRecordingWav and look at raw bytes at fixed offsets as well as at what WavReader returns,
 * so a mistake shared by writer and reader would still show.
 */
#include "audio/recording_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/temp_dir.h"

namespace talvex::audio {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RecordingWavTest, Resampling) {
  const std::vector<float> two = {0.0f, 1.0f};
  // Two samples at 8 kHz become 2 * 16000 / 8000 = 4, read at positions 0, 0.5, 1 and 1.5. The
  // last position has no right neighbour, so it holds the final sample.
  EXPECT_EQ(ResampleTo16k(two, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(ResampleTo16k(std::vector<float>(48000, 0.25f), 48000).size(), 16000u);
  // 1 * 16000 / 48000 is a third of a sample, which is cut to none.
  EXPECT_TRUE(ResampleTo16k(std::vector<float>{0.5f}, 48000).empty());
  const std::vector<float> odd = {0.1f, -0.7f, 0.3f};
  EXPECT_EQ(ResampleTo16k(odd, 16000), odd);  // unchanged, no interpolation
  EXPECT_EQ(ResampleTo16k(std::vector<float>(441, 0.0f), 44100).size(), 160u);
  EXPECT_TRUE(ResampleTo16k(odd, 0).empty());
}

// Scaling by 32767 comes before the clamp: -1.5 becomes about -49150 and stops at -32768, while
// -1.0 gives -32767. The fraction is cut, not rounded, so 0.99999 (about 32766.67) gives 32766.
TEST(RecordingWavTest, SampleConversion) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},
               {-1.0f, -32767},
               {1.5f, 32767},
               {-1.5f, -32768},
               {0.99999f, 32766},
               {0.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(ToPcm16(c.in), c.out) << c.in;
}

TEST(RecordingWavTest, WritesTheRecordingFormAndReadsItBack) {
  const testing::TempDir dir{"talvex-wav"};
  const auto path = dir / "form.wav";
  const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.0f, -1.5f};
  ASSERT_TRUE(WriteRecordingWav(path, samples).has_value());
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(static_cast<unsigned char>(bytes[40]), 10u);  // data size

  auto reader = WavReader::Open(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  auto back = reader->ReadSamples();
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), samples.size());
  // 0.5 * 32767 = 16383.5 is stored as 16383. Reading divides by 32768, not 32767, so full scale
  // does not come back as exactly 1.0.
  EXPECT_FLOAT_EQ((*back)[1], 16383.0f / 32768.0f);
  EXPECT_FLOAT_EQ((*back)[2], -32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ((*back)[4], -1.0f);  // a stored -32768 reads back as -1.0
}

TEST(RecordingWavTest, ALongRecordingIsWrittenWhole) {
  // Longer than one piece of the writer: a minute at 16 kHz.
  const testing::TempDir dir{"talvex-wav"};
  const auto path = dir / "long.wav";
  std::vector<float> samples(std::size_t{60} * 16000);
  // A ramp from -1.0 to 1.0 that repeats every 2001 samples, so a piece lost or written out of
  // place changes the values that follow.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(i % 2001) / 1000.0f - 1.0f;
  ASSERT_TRUE(WriteRecordingWav(path, samples).has_value());
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the data.
  EXPECT_EQ(le32(4), 36u + 2 * samples.size());
  EXPECT_EQ(le32(40), 2u * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value =
        static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                  static_cast<unsigned char>(bytes[45 + 2 * i]) << 8);
    ASSERT_EQ(value, ToPcm16(samples[i])) << i;
  }
}

TEST(RecordingWavTest, EmptyRecordingIsAValidFile) {
  const testing::TempDir dir{"talvex-wav"};
  const auto path = dir / "empty.wav";
  ASSERT_TRUE(WriteRecordingWav(path, {}).has_value());
  EXPECT_EQ(fs::file_size(path), 44u);
  auto reader = WavReader::Open(path);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(reader->ReadSamples()->empty());
}

TEST(RecordingWavTest, Failures) {
  const testing::TempDir dir{"talvex-wav"};
  auto created = WriteRecordingWav(dir / "missing-folder" / "x.wav", std::vector<float>{0.0f});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().text(),
            "Failed to create WAV file: No such file or directory (os error 2)");

  if (fs::exists("/dev/full")) {
    // Writes to this device fail for want of space. Which step of the writer notices is left open,
    // so only the start of the message is compared.
    auto full = WriteRecordingWav("/dev/full", std::vector<float>(100000, 0.1f));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().text().rfind("Failed to", 0), 0u) << full.error().text();
  }

  const auto garbage = dir / "garbage.wav";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // reader opens it.
  std::ofstream(garbage) << "not a wav file at all";
  EXPECT_FALSE(WavReader::Open(garbage).has_value());
  EXPECT_FALSE(WavReader::Open(dir / "nothing-here.wav").has_value());
}

}  // namespace
}  // namespace talvex::audio
