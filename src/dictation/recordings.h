// Stored recordings: every dictation that ends in a history row keeps its audio as
// audio/recording_<id>.wav in the data directory, in the WAV recording form
// (audio/recording_wav.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace talvex::dictation {

// The folder of stored recordings: <data directory>/audio. "Failed to get data directory" when
// there is no data directory.
Result<std::filesystem::path> RecordingsFolder();

// Stores the recording of history row `id` (resampled to 16 kHz when needed) and answers its path
// as text. Creates the folder when missing; replaces an older file of that name. A rate of 0 is
// refused with "Invalid sample rate: 0 Hz" before anything is written.
Result<std::string> SaveRecordingWav(std::span<const float> samples, std::uint32_t rate,
                                     std::int64_t id);

}  // namespace talvex::dictation
