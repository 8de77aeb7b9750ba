/*
 * Resolves the audio folder and writes a dictation's samples there as a 16 kHz WAV, returning at
 * the first step that fails.
 */
#include "dictation/recordings.h"

#include <fmt/format.h>

#include <vector>

#include "audio/recording_wav.h"
#include "base/paths.h"
#include "dictation/errors.h"

namespace talvex::dictation {

// Only joins the path; SaveRecordingWav makes sure the folder exists.
Result<std::filesystem::path> RecordingsFolder() {
  auto data_dir = paths::DataDir();
  if (!data_dir) return Fail(std::string(kNoDataDirectory));
  return *data_dir / "audio";
}

Result<std::string> SaveRecordingWav(std::span<const float> samples, std::uint32_t rate,
                                     std::int64_t id) {
  // A rate of 0 would store an empty file that claims to be the recording.
  if (rate == 0) return Fail(std::string(kZeroSampleRate));
  ASSIGN_OR_RETURN(std::filesystem::path folder, RecordingsFolder());
  RETURN_IF_ERROR(paths::EnsurePrivateDirectory(folder));
  // The name depends on the id alone: row 7 gives recording_7.wav, and saving row 7 again targets
  // the same path.
  const std::filesystem::path path = folder / fmt::format("recording_{}.wav", id);
  const std::vector<float> at_16k = audio::ResampleTo16k(samples, rate);
  RETURN_IF_ERROR(audio::WriteRecordingWav(path, at_16k));
  return path.string();
}

}  // namespace talvex::dictation
