/*
 * Saves samples as WAV files below a temporary data folder and checks their name, sample rate,
 * size and failures. The fixture redirects the data folder before each test and removes the
 * override afterwards, so it does not carry over into other tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "audio/recording_wav.h"
#include "base/paths.h"
#include "dictation/recording_files.h"
#include "support/temp_dir.h"

namespace talvex::dictation {
namespace {

namespace fs = std::filesystem;

using talvex::testing::TempDir;

class SaveRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { paths::SetDataDirOverride(dir_.path() / "Talvex"); }
  void TearDown() override { paths::SetDataDirOverride(std::nullopt); }
  TempDir dir_{"talvex-recordings"};
};

TEST_F(SaveRecordingTest, StoresUnderTheRowIdAtSixteenKilohertz) {
  auto path = SaveRecordingWav(std::vector<float>(48000, 0.5f), 48000, 17);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, (dir_.path() / "Talvex" / "audio" / "recording_17.wav").string());
  auto reader = audio::WavReader::Open(*path);
  ASSERT_TRUE(reader);
  // 48000 samples at 48 kHz last one second, which is 16000 samples after conversion.
  EXPECT_EQ(reader->ReadSamples()->size(), 16000u);
  // A second save under the same id replaces the file.
  ASSERT_TRUE(SaveRecordingWav(std::vector<float>(160, 0.1f), 16000, 17));
  // A 44-byte header plus 160 samples of two bytes each; leftovers of the longer first recording
  // would make the file larger.
  EXPECT_EQ(fs::file_size(*path), 44u + 320u);
}

TEST_F(SaveRecordingTest, FailuresAreAnswered) {
  EXPECT_EQ(SaveRecordingWav(std::vector<float>{0.1f}, 0, 1).error().text(),
            "Invalid sample rate: 0 Hz");
  EXPECT_FALSE(fs::exists(dir_.path() / "Talvex" / "audio" / "recording_1.wav"));
  // This save creates the audio folder, whose place is then taken by a file.
  ASSERT_TRUE(SaveRecordingWav(std::vector<float>{0.1f}, 16000, 1));
  // The audio folder's place is taken by a file.
  fs::remove_all(dir_.path() / "Talvex" / "audio");
  std::ofstream(dir_.path() / "Talvex" / "audio") << "x";
  EXPECT_FALSE(SaveRecordingWav(std::vector<float>{0.1f}, 16000, 2));
}

}  // namespace
}  // namespace talvex::dictation
